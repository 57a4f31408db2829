/*
 * Formats numbers, money, dates, times, byte sizes and durations as text in the style of one fixed
 * user locale. The Get*FormatW calls check locale, flags and input, render the whole text in a
 * string, then pass it to Emit, which writes all of it or fails with a last error. The shell-style
 * Str* calls end in EmitCut instead, which shortens the text to fit. Numbers stay digit strings
 * from ParseValue through RenderNumber, so long values lose no precision, and dates and times
 * share the picture interpreter RunPicture. Settings come from CurrentUserLocale, whose object is
 * constant, so views into its strings stay valid.
 */
#include "platform/win/user_locale.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/clock.h"
#include "platform/win/last_error.h"

namespace win {
namespace {

// Returns 0 so that callers can return the failure directly. Success never gives 0, since Emit's
// count includes the terminator.
int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// The Get*FormatW output rule: size query, too-small buffer, or text plus terminator.
int Emit(const std::u16string& text, LPWSTR out, int cch) {
  // `out` may be null only for a size query, that is when `cch` is 0.
  if (cch < 0 || (cch > 0 && !out)) return Fail(ERROR_INVALID_PARAMETER);
  const std::size_t needed = text.size() + 1;
  if (needed > static_cast<std::size_t>(INT32_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  if (cch == 0) return static_cast<int>(needed);
  // Tested before anything is written, so a buffer that is too small is left untouched.
  if (static_cast<std::size_t>(cch) < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  text.copy(out, text.size());
  out[text.size()] = 0;
  return static_cast<int>(needed);
}

// Cut-to-fit output of the shell calls.
std::size_t EmitCut(std::u16string_view text, LPWSTR buf, UINT cch) {
  // Also keeps `cch - 1` below from wrapping. With `cch` 5, "1.50 KB" becomes "1.50" plus the
  // terminator and the result is 4: unlike Emit, the count leaves the terminator out.
  if (!buf || cch == 0) return 0;
  const std::size_t n = text.size() < cch - 1 ? text.size() : cch - 1;
  text.copy(buf, n);
  buf[n] = 0;
  return n;
}

bool LocaleKnown(LCID locale) { return locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT; }

// Widens byte by byte, which is right only for 7-bit text; the callers pass decimal digits.
std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// The most fraction digits a number format may ask for, as on Windows.
constexpr UINT kMaxFractionDigits = 9;

// The settings of one number rendering, from a NUMBERFMTW, a CURRENCYFMTW or the locale.
struct NumberStyle {
  // Digits after the point, 0 to kMaxFractionDigits.
  UINT digits;
  // Nonzero writes "0.5", zero writes ".5".
  UINT leading_zero;
  // 0 for no grouping, 1 to 9 for the group size, 32 for a group of three followed by groups of
  // two.
  UINT grouping;
  // Both separators are views: the locale's or the caller's strings must outlive the style.
  std::u16string_view decimal;
  std::u16string_view thousands;
};

struct ParsedValue {
  bool negative = false;
  std::u16string whole;     // digits before the point
  std::u16string fraction;  // digits after it
};

// Accepts an optional minus, digits, and an optional point with digits, so "5." and ".5" pass
// while "", "-", ".", "+1" and "1,000" fail. Digits are appended to `*v`, which must therefore be
// a fresh object.
bool ParseValue(LPCWSTR value, ParsedValue* v) {
  if (!value) return false;
  const char16_t* p = value;
  if (*p == u'-') {
    v->negative = true;
    ++p;
  }
  for (; *p >= u'0' && *p <= u'9'; ++p) v->whole += *p;
  if (*p == u'.') {
    for (++p; *p >= u'0' && *p <= u'9'; ++p) v->fraction += *p;
  }
  return *p == 0 && (!v->whole.empty() || !v->fraction.empty());
}

// The unsigned number text (no sign) of `v` in `style`; false for an invalid grouping. Sets
// *zero when every written digit is 0, so that "-0.001" rounded to "0.00" carries no sign.
bool RenderNumber(const ParsedValue& v, const NumberStyle& style, std::u16string* out, bool* zero) {
  if (style.digits > kMaxFractionDigits || (style.grouping > 9 && style.grouping != 32)) return false;
  std::u16string whole = v.whole;
  std::u16string fraction = v.fraction;
  if (fraction.size() > style.digits) {
    // Only the first digit cut off decides, and it must be read before the resize. The sign plays
    // no part, so halves round away from zero: "-1.25" to one digit gives 1.3 here and the caller
    // adds the sign.
    const bool round_up = fraction[style.digits] >= u'5';
    fraction.resize(style.digits);
    if (round_up) {
      // Carry through the fraction into the whole part.
      std::size_t i = fraction.size();
      bool carry = true;
      while (carry && i > 0) {
        --i;
        if (fraction[i] == u'9') {
          fraction[i] = u'0';
        } else {
          ++fraction[i];
          carry = false;
        }
      }
      // Reached with the carry still set when the kept fraction digits were all 9 or there were
      // none. "9.995" to two digits: 99 turns into 00, then the whole part 9 into 0.
      for (i = whole.size(); carry && i > 0;) {
        --i;
        if (whole[i] == u'9') {
          whole[i] = u'0';
        } else {
          ++whole[i];
          carry = false;
        }
      }
      // The whole part was all nines or empty, so the number grows by a digit: "9.995" ends as
      // "10.00" and ".999" as "1.00".
      if (carry) whole.insert(whole.begin(), u'1');
    }
  }
  fraction.resize(style.digits, u'0');
  // Leading zeros go before grouping, or "0001234" would get separators among its zeros. A zero
  // whole part becomes empty, which the `*zero` test relies on.
  const std::size_t first = whole.find_first_not_of(u'0');
  whole = first == std::u16string::npos ? std::u16string() : whole.substr(first);
  *zero = whole.empty() && fraction.find_first_not_of(u'0') == std::u16string::npos;
  // With no fraction digits a "0" is written whatever `leading_zero` says, since the text would
  // otherwise be empty.
  if (whole.empty() && (style.leading_zero != 0 || style.digits == 0)) whole = u"0";

  std::u16string grouped;
  // Needs its own branch: with a group size of 0 the loop below would never move `end`.
  if (style.grouping == 0) {
    grouped = whole;
  } else {
    // Groups from the right: `grouping` digits each, or 3 then 2s for the value 32.
    std::size_t group = style.grouping == 32 ? 3 : style.grouping;
    std::size_t end = whole.size();
    std::u16string rev;
    // Takes groups off the right end. "1234567" by 3 yields 567, 234, 1, hence "1,234,567" with a
    // comma; for 32 it yields 567, 34, 12, hence "12,34,567".
    while (end > 0) {
      const std::size_t start = end > group ? end - group : 0;
      if (!rev.empty()) rev.insert(0, style.thousands);
      rev.insert(0, whole.substr(start, end - start));
      end = start;
      if (style.grouping == 32) group = 2;
    }
    grouped = rev;
  }
  *out = grouped;
  if (style.digits > 0) {
    *out += style.decimal;
    *out += fraction;
  }
  return true;
}

// Places the parts of a pattern: 'n' the number, '$' the currency symbol; the rest as written.
std::u16string Place(std::u16string_view pattern, std::u16string_view number, std::u16string_view symbol) {
  std::u16string out;
  // One pass over the pattern only: inserted text is not scanned again, so a currency symbol that
  // contains 'n' or '$' stays as it is.
  for (char16_t c : pattern) {
    if (c == u'n') out += number;
    else if (c == u'$') out += symbol;
    else out += c;
  }
  return out;
}

// The position in each of these three tables is the order number that a format or the locale
// gives, so entries must not be moved. Callers check the number against the table's size before
// indexing.
constexpr std::u16string_view kNegativeNumber[] = {u"(n)", u"-n", u"- n", u"n-", u"n -"};
constexpr std::u16string_view kPositiveCurrency[] = {u"$n", u"n$", u"$ n", u"n $"};
constexpr std::u16string_view kNegativeCurrency[] = {
    u"($n)", u"-$n",  u"$-n",  u"$n-",  u"(n$)",  u"-n$",   u"n-$",   u"n$-",
    u"-n $", u"-$ n", u"n $-", u"$ n-", u"$ -n",  u"n- $",  u"($ n)", u"(n $)"};

// Date arithmetic of the proleptic Gregorian calendar.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// `m` must be 1 to 12, as it indexes the table.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}
int DayOfWeek(int y, int m, int d) {  // 0 = Sunday
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so that a leap day shifts only the dates
  // after it. For 2024-03-01 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a
  // Friday.
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + d) % 7;
}

bool DateValid(const SYSTEMTIME& t) {
  // The month is tested before the day because DaysInMonth indexes by it. `wDayOfWeek` is not
  // checked, as FormatDate works it out from the date.
  return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth);
}
bool TimeValid(const SYSTEMTIME& t) {
  return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

// `min_digits` pads and never cuts: 5 with 2 gives "05", 30827 with 4 stays "30827".
std::u16string Number(unsigned value, std::size_t min_digits) {
  std::u16string s = Ascii(std::to_string(value));
  if (s.size() < min_digits) s.insert(0, min_digits - s.size(), u'0');
  return s;
}

// Runs a date or time picture. `field` turns a run of a field letter into text and returns
// false for letters that are not fields of this kind; `drop` names a letter whose runs are left
// out together with the literal text just before them (TIME_NOSECONDS).
template <typename Field>
std::u16string RunPicture(std::u16string_view picture, Field field, char16_t drop = 0) {
  std::u16string out;
  std::size_t after_field = 0;  // where the literal text since the last field begins
  for (std::size_t i = 0; i < picture.size();) {
    const char16_t c = picture[i];
    // Quoted text is copied without being read as fields. Inside quotes a doubled quote stands for
    // one quote character, and a missing closing quote makes the rest of the picture literal.
    if (c == u'\'') {
      for (++i; i < picture.size(); ++i) {
        if (picture[i] == u'\'') {
          if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
            out += u'\'';
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          out += picture[i];
        }
      }
      continue;
    }
    // Equal letters form one field whose length selects the form, so "dddd" is a single call with
    // `run` 4.
    std::size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    std::u16string text;
    if (drop != 0 && c == drop) {
      // Cuts back to the end of the last field. With "h:mm:ss tt" at 9:05 the output is "9:05:"
      // when the seconds come up; it shrinks to "9:05", and " tt" then follows directly.
      out.resize(after_field);
      i += run;
      continue;
    }
    if (field(c, run, &text)) {
      out += text;
      after_field = out.size();
    } else {
      // Literal text leaves `after_field` alone, so a dropped run can still remove it.
      out.append(run, c);
    }
    i += run;
  }
  return out;
}

std::u16string FormatDate(const UserLocale& loc, const SYSTEMTIME& t, std::u16string_view picture) {
  const int dow = DayOfWeek(t.wYear, t.wMonth, t.wDay);
  // Runs longer than a letter's longest form use that form. For 2005, "y" gives 5, "yy" gives 05,
  // and three or more give 2005.
  return RunPicture(picture, [&](char16_t c, std::size_t run, std::u16string* text) {
    switch (c) {
      case u'd':
        *text = run == 1 ? Number(t.wDay, 1) : run == 2 ? Number(t.wDay, 2)
              : run == 3 ? loc.day_abbreviations[dow] : loc.day_names[dow];
        return true;
      case u'M':
        *text = run == 1 ? Number(t.wMonth, 1) : run == 2 ? Number(t.wMonth, 2)
              : run == 3 ? loc.month_abbreviations[t.wMonth - 1] : loc.month_names[t.wMonth - 1];
        return true;
      case u'y':
        *text = run == 1 ? Number(t.wYear % 100, 1) : run == 2 ? Number(t.wYear % 100, 2) : Number(t.wYear, 4);
        return true;
      case u'g':
        *text = loc.era;
        return true;
      default:
        return false;
    }
  });
}

std::u16string FormatTime(const UserLocale& loc, const SYSTEMTIME& t, std::u16string_view picture,
                          bool no_seconds) {
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const unsigned hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
  const std::u16string& marker = t.wHour < 12 ? loc.am : loc.pm;
  return RunPicture(
      picture,
      [&](char16_t c, std::size_t run, std::u16string* text) {
        const std::size_t width = run >= 2 ? 2 : 1;
        switch (c) {
          case u'h': *text = Number(hour12, width); return true;
          case u'H': *text = Number(t.wHour, width); return true;
          case u'm': *text = Number(t.wMinute, width); return true;
          case u's': *text = Number(t.wSecond, width); return true;
          case u't': *text = run == 1 ? marker.substr(0, 1) : marker; return true;
          default: return false;
        }
      },
      no_seconds ? u's' : 0);
}

}  // namespace

const UserLocale& CurrentUserLocale() {
  // Built on the first call, which the language makes thread-safe, and never changed afterwards.
  static const UserLocale kDefault;
  return kDefault;
}

int GetNumberFormatW(LCID locale, DWORD flags, LPCWSTR value, const NUMBERFMTW* format, LPWSTR out,
                     int cch) {
  if (!LocaleKnown(locale)) return Fail(ERROR_INVALID_PARAMETER);
  // A caller's format excludes every flag; without one, only LOCALE_NOUSEROVERRIDE is accepted,
  // and it changes nothing in the result.
  if (format ? flags != 0 : (flags & ~LOCALE_NOUSEROVERRIDE) != 0) return Fail(ERROR_INVALID_FLAGS);
  const UserLocale& loc = CurrentUserLocale();
  ParsedValue v;
  if (!ParseValue(value, &v)) return Fail(ERROR_INVALID_PARAMETER);
  NumberStyle style{loc.decimals, loc.leading_zero, loc.grouping, loc.decimal_separator, loc.thousands_separator};
  UINT negative_order = loc.negative_number;
  if (format) {
    // Must come before the style is filled, because a string view cannot be made from a null
    // pointer.
    if (!format->lpDecimalSep || !format->lpThousandSep) return Fail(ERROR_INVALID_PARAMETER);
    style = {format->NumDigits, format->LeadingZero, format->Grouping, format->lpDecimalSep, format->lpThousandSep};
    negative_order = format->NegativeOrder;
  }
  if (negative_order >= std::size(kNegativeNumber)) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string number;
  bool zero = false;
  if (!RenderNumber(v, style, &number, &zero)) return Fail(ERROR_INVALID_PARAMETER);
  // The number is rendered unsigned and the sign comes from the pattern: "-1234.5" with two
  // digits, groups of three and order 1 gives "-1,234.50".
  const std::u16string text = v.negative && !zero ? Place(kNegativeNumber[negative_order], number, u"") : number;
  return Emit(text, out, cch);
}

int GetCurrencyFormatW(LCID locale, DWORD flags, LPCWSTR value, const CURRENCYFMTW* format,
                       LPWSTR out, int cch) {
  if (!LocaleKnown(locale)) return Fail(ERROR_INVALID_PARAMETER);
  if (format ? flags != 0 : (flags & ~LOCALE_NOUSEROVERRIDE) != 0) return Fail(ERROR_INVALID_FLAGS);
  const UserLocale& loc = CurrentUserLocale();
  ParsedValue v;
  if (!ParseValue(value, &v)) return Fail(ERROR_INVALID_PARAMETER);
  // Money has its own digit count but shares leading zero, grouping and separators with plain
  // numbers.
  NumberStyle style{loc.currency_decimals, loc.leading_zero, loc.grouping, loc.decimal_separator,
                    loc.thousands_separator};
  UINT positive_order = loc.positive_currency;
  UINT negative_order = loc.negative_currency;
  std::u16string_view symbol = loc.currency_symbol;
  if (format) {
    if (!format->lpDecimalSep || !format->lpThousandSep || !format->lpCurrencySymbol) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    style = {format->NumDigits, format->LeadingZero, format->Grouping, format->lpDecimalSep, format->lpThousandSep};
    positive_order = format->PositiveOrder;
    negative_order = format->NegativeOrder;
    symbol = format->lpCurrencySymbol;
  }
  // Both orders are checked though only one is used, so a bad format fails whatever the sign of
  // the value.
  if (positive_order >= std::size(kPositiveCurrency) || negative_order >= std::size(kNegativeCurrency)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::u16string number;
  bool zero = false;
  if (!RenderNumber(v, style, &number, &zero)) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string_view pattern =
      v.negative && !zero ? kNegativeCurrency[negative_order] : kPositiveCurrency[positive_order];
  return Emit(Place(pattern, number, symbol), out, cch);
}

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR out,
                   int cch) {
  if (!LocaleKnown(locale)) return Fail(ERROR_INVALID_PARAMETER);
  SYSTEMTIME now;
  if (!time) {
    GetLocalTime(&now);
    time = &now;
  }
  const DWORD known = DATE_SHORTDATE | DATE_LONGDATE | LOCALE_NOUSEROVERRIDE;
  // A picture allows no flags at all, and the short and long forms exclude each other. With
  // neither picture nor form flag the short date is used.
  if ((flags & ~known) != 0 || ((flags & DATE_SHORTDATE) && (flags & DATE_LONGDATE)) ||
      (picture && flags != 0)) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  // Needed before FormatDate, which indexes the month and day names from these fields.
  if (!DateValid(*time)) return Fail(ERROR_INVALID_PARAMETER);
  const UserLocale& loc = CurrentUserLocale();
  const std::u16string_view pattern = picture ? std::u16string_view(picture)
                                      : (flags & DATE_LONGDATE) ? loc.long_date : loc.short_date;
  return Emit(FormatDate(loc, *time, pattern), out, cch);
}

int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR out,
                   int cch) {
  if (!LocaleKnown(locale)) return Fail(ERROR_INVALID_PARAMETER);
  SYSTEMTIME now;
  if (!time) {
    GetLocalTime(&now);
    time = &now;
  }
  // Unlike the date call, flags may accompany a picture here, so TIME_NOSECONDS also works on the
  // caller's own picture.
  if ((flags & ~(TIME_NOSECONDS | LOCALE_NOUSEROVERRIDE)) != 0) return Fail(ERROR_INVALID_FLAGS);
  // Only the time fields are checked; the date part of `*time` may hold anything.
  if (!TimeValid(*time)) return Fail(ERROR_INVALID_PARAMETER);
  const UserLocale& loc = CurrentUserLocale();
  const std::u16string_view pattern = picture ? std::u16string_view(picture) : loc.time_format;
  return Emit(FormatTime(loc, *time, pattern, (flags & TIME_NOSECONDS) != 0), out, cch);
}

LPWSTR StrFormatByteSizeW(LONGLONG size, LPWSTR buf, UINT cch) {
  if (!buf || cch == 0) return nullptr;
  const UserLocale& loc = CurrentUserLocale();
  const bool negative = size < 0;
  // Negated as unsigned, because the lowest LONGLONG has no positive counterpart: it yields 2^63
  // without overflow.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(size) : static_cast<std::uint64_t>(size);
  std::u16string text = negative ? u"-" : u"";
  if (magnitude < 1024) {
    text += Ascii(std::to_string(magnitude)) + u" bytes";
  } else {
    static constexpr std::u16string_view kUnits[] = {u" KB", u" MB", u" GB", u" TB", u" PB", u" EB"};
    // Moves up while the value is still 1024 or more in the current unit, so 1048576 bytes becomes
    // "1.00 MB" and not "1024 KB".
    std::size_t unit = 0;
    while (unit + 1 < std::size(kUnits) && (magnitude >> (10 * (unit + 1))) >= 1024) ++unit;
    // Hundredths of the unit, cut: 1536 bytes -> 150 -> "1.50 KB".
    const auto hundredths = static_cast<std::uint64_t>((static_cast<unsigned __int128>(magnitude) * 100) >> (10 * (unit + 1)));
    const std::uint64_t whole = hundredths / 100;
    // Fewer decimals as the whole part grows, cut and not rounded: 12345 bytes gives 1205
    // hundredths and "12.0 KB", 123456 bytes gives 12056 and "120 KB".
    if (whole < 10) {
      text += Ascii(std::to_string(whole)) + loc.decimal_separator + Number(hundredths % 100, 2);
    } else if (whole < 100) {
      text += Ascii(std::to_string(whole)) + loc.decimal_separator + Number((hundredths / 10) % 10, 1);
    } else {
      text += Ascii(std::to_string(whole));
    }
    text += kUnits[unit];
  }
  EmitCut(text, buf, cch);
  return buf;
}

LPWSTR StrFormatKBSizeW(LONGLONG size, LPWSTR buf, UINT cch) {
  if (!buf || cch == 0) return nullptr;
  const UserLocale& loc = CurrentUserLocale();
  const bool negative = size < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(size) : static_cast<std::uint64_t>(size);
  // Part of a kilobyte counts as a whole one: 1 byte gives 1 KB, 1025 bytes give 2 KB, and 0 stays
  // 0.
  const std::uint64_t kb = magnitude / 1024 + (magnitude % 1024 != 0 ? 1 : 0);
  ParsedValue v;
  v.negative = negative;
  v.whole = Ascii(std::to_string(kb));
  std::u16string number;
  bool zero = false;
  NumberStyle style{0, 1, loc.grouping, loc.decimal_separator, loc.thousands_separator};
  // Fails only for a locale grouping that RenderNumber does not accept; the digits are then
  // written ungrouped.
  if (!RenderNumber(v, style, &number, &zero)) number = Ascii(std::to_string(kb));
  EmitCut((negative && !zero ? u"-" : u"") + number + u" KB", buf, cch);
  return buf;
}

int StrFromTimeIntervalW(LPWSTR buf, UINT cch, DWORD milliseconds, int digits) {
  if (digits < 1) digits = 1;
  const DWORD seconds = milliseconds / 1000;
  // Hours are not reduced, while minutes and seconds stay below 60.
  const DWORD values[] = {seconds / 3600, (seconds / 60) % 60, seconds % 60};
  static constexpr std::u16string_view kNames[] = {u" hr", u" min", u" sec"};
  int budget = digits;
  bool started = false;
  std::u16string text;
  // `digits` is a budget spent from the largest unit down. For 3725 seconds (1 hr 2 min 5 sec), 5
  // digits show everything, 3 give "1 hr 2 min" and 2 give "1 hr".
  for (int i = 0; i < 3 && (budget > 0 || !started); ++i) {
    DWORD v = values[i];
    int width;  // digits this unit shows: its own length first, two places after that
    if (!started) {
      // Leading zero units cost no digits. Seconds are always taken, so the loop starts at some
      // unit even for 0.
      if (v == 0 && i < 2) continue;
      started = true;
      width = static_cast<int>(std::to_string(v).size());
    } else {
      width = 2;
    }
    // Digits beyond the budget become zeros: 34 seconds with one digit left has scale 10 and shows
    // as 30.
    if (width > budget) {
      DWORD scale = 1;
      for (int k = 0; k < width - budget; ++k) scale *= 10;
      v = v / scale * scale;
      budget = 0;
    } else {
      budget -= width;
    }
    // A zero unit is left out but has already used its digits: 3605 seconds gives "1 hr" with 3
    // digits and "1 hr 5 sec" with 5.
    if (v == 0) continue;
    if (!text.empty()) text += u' ';
    text += Ascii(std::to_string(v));
    text += kNames[i];
  }
  // Reached for intervals under one second, since milliseconds are cut off.
  if (text.empty()) text = u"0 sec";
  return static_cast<int>(EmitCut(text, buf, cch));
}

}  // namespace win
