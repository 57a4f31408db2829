// The simulated machine's user default locale: one fixed record (United States English
// conventions) and the number, currency, date, time and size formatting calls that read it.
#pragma once

#include <array>
#include <string>

#include "platform/win/types.h"

namespace win {

using LCID = DWORD;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;  // the same record: the machine has one locale
constexpr DWORD LOCALE_NOUSEROVERRIDE = 0x80000000u;  // accepted; the record has no overrides
constexpr DWORD DATE_SHORTDATE = 0x1;
constexpr DWORD DATE_LONGDATE = 0x2;
constexpr DWORD TIME_NOSECONDS = 0x2;

struct UserLocale {
  std::u16string decimal_separator = u".";
  std::u16string thousands_separator = u",";
  UINT grouping = 3;         // digits per group: 0 none, 1 to 9, or 32 (3, then groups of 2)
  UINT decimals = 2;         // fraction digits of numbers
  UINT leading_zero = 1;     // 1 writes "0.5", 0 writes ".5"
  UINT negative_number = 1;  // 0 "(1.1)", 1 "-1.1", 2 "- 1.1", 3 "1.1-", 4 "1.1 -"
  std::u16string currency_symbol = u"$";
  UINT currency_decimals = 2;
  UINT positive_currency = 0;  // 0 "$1.1", 1 "1.1$", 2 "$ 1.1", 3 "1.1 $"
  UINT negative_currency = 0;  // 0 to 15 as CURRENCYFMTW::NegativeOrder; 0 is "($1.1)"
  std::u16string short_date = u"M/d/yyyy";
  std::u16string long_date = u"dddd, MMMM d, yyyy";
  std::u16string time_format = u"h:mm:ss tt";
  std::u16string am = u"AM";
  std::u16string pm = u"PM";
  std::u16string era = u"A.D.";
  std::array<std::u16string, 7> day_names{u"Sunday", u"Monday", u"Tuesday", u"Wednesday",
                                          u"Thursday", u"Friday", u"Saturday"};
  std::array<std::u16string, 7> day_abbreviations{u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  std::array<std::u16string, 12> month_names{u"January", u"February", u"March",     u"April",
                                             u"May",     u"June",     u"July",      u"August",
                                             u"September", u"October", u"November", u"December"};
  std::array<std::u16string, 12> month_abbreviations{u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                     u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
};

// The record every call below reads. The machine does not carry one yet, so this is one shared
// default instance; it is never changed after start-up, so any thread may read it.
const UserLocale& CurrentUserLocale();

struct NUMBERFMTW {
  UINT NumDigits;
  UINT LeadingZero;
  UINT Grouping;
  LPWSTR lpDecimalSep;
  LPWSTR lpThousandSep;
  UINT NegativeOrder;
};

struct CURRENCYFMTW {
  UINT NumDigits;
  UINT LeadingZero;
  UINT Grouping;
  LPWSTR lpDecimalSep;
  LPWSTR lpThousandSep;
  UINT NegativeOrder;
  UINT PositiveOrder;
  LPWSTR lpCurrencySymbol;
};

// The common contract of the four Get*FormatW calls: `locale` is LOCALE_USER_DEFAULT or
// LOCALE_SYSTEM_DEFAULT. With `cch` 0 they return the units needed including the terminator;
// otherwise they write the text and its terminator and return that count. Failure returns 0 with
// the last error: ERROR_INVALID_PARAMETER (other locale, malformed value or format, null output
// with a non-zero `cch`, an invalid time), ERROR_INVALID_FLAGS, or ERROR_INSUFFICIENT_BUFFER.
// All are safe from any thread.

// `value` is "[-]digits[.digits]" (at least one digit, nothing else); it is rounded half up to
// the format's fraction digits (at most 9; grouping 0 to 9 or 32; negative order 0 to 4). `format` null uses the locale's settings (then `flags` may be
// LOCALE_NOUSEROVERRIDE; with a format it must be 0).
int GetNumberFormatW(LCID locale, DWORD flags, LPCWSTR value, const NUMBERFMTW* format,
                     LPWSTR out, int cch);
int GetCurrencyFormatW(LCID locale, DWORD flags, LPCWSTR value, const CURRENCYFMTW* format,
                       LPWSTR out, int cch);
// `time` null formats the machine's current local time; the day of the week is computed from the
// date. `picture` null uses the short date (DATE_SHORTDATE or no flag) or the long date
// (DATE_LONGDATE); with a picture, the flags must be 0. Pictures: d dd ddd dddd, M MM MMM MMMM,
// y yy yyyy, g (era), text in single quotes ('' is a quote); anything else stands for itself.
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR out,
                   int cch);
// `picture` null uses the locale's time format; TIME_NOSECONDS drops the seconds and the
// separator before them. Pictures: h hh (12-hour), H HH, m mm, s ss, t tt (AM/PM), quoted text.
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR out,
                   int cch);

// Shell size and interval texts. They write at most `cch` - 1 units and a terminator, cutting
// longer text; a null buffer or `cch` 0 writes nothing.
// "532 bytes", "1.50 KB", "2.28 MB" ...: three significant digits, cut rather than rounded.
// Returns `buf`, or null when nothing could be written.
LPWSTR StrFormatByteSizeW(LONGLONG size, LPWSTR buf, UINT cch);
// The size in kilobytes, rounded up and grouped: "1,234 KB". Returns `buf` or null.
LPWSTR StrFormatKBSizeW(LONGLONG size, LPWSTR buf, UINT cch);
// "1 hr 2 min 3 sec" with at most `digits` significant digits (at least 1); units that come out
// as 0 are left out, and an interval under a second is "0 sec". Returns the units written.
int StrFromTimeIntervalW(LPWSTR buf, UINT cch, DWORD milliseconds, int digits);

}  // namespace win
