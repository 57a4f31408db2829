/*
 * Converts one argument to text: its type picks the converter, and for numbers and times the first
 * format letter picks the conversion, with flags, a precision or a date picture after it. For "n"
 * and "$" printf writes plain decimal text first, which the locale calls then group and round.
 * Text other than wide strings is built in the caller's `scratch`, so the returned view holds only
 * until `scratch` next changes.
 */
#include "foundation/text/format_placeholder.h"

#include <cstdio>
#include <cstring>

#include "platform/win/clock.h"
#include "platform/win/code_page.h"
#include "platform/win/user_locale.h"

namespace KVStringUtils {
namespace {

// Every numeric conversion writes into a buffer of this many units (255 and a terminator).
constexpr std::size_t kNumberBuffer = 256;

// Folds an index outside the ten places and a null entry into the shared empty argument, so
// callers can dereference the result without a check. "*12", for instance, reads the first word of
// the empty argument, which is 0.
const FormatArg& At(const FormatArgList& args, std::int64_t index) {
  if (index < 0 || index >= static_cast<std::int64_t>(args.size()) || !args[index]) return kEmptyFormatArg;
  return *args[index];
}

// Reads a decimal number at format[*pos], or "*" and an argument index whose first word is the
// number. Returns false when neither is there. Digits saturate so a long run cannot overflow.
bool ReadCount(std::u16string_view format, std::size_t* pos, const FormatArgList& args, std::int64_t* value) {
  std::size_t i = *pos;
  if (i < format.size() && format[i] == u'*') {
    std::int64_t index = 0;
    std::size_t start = ++i;
    for (; i < format.size() && format[i] >= u'0' && format[i] <= u'9'; ++i) {
      // Growth stops at 100 or more, so the index never exceeds 999; such a value is already past
      // the list and reads as the empty argument. The remaining digits are still consumed.
      if (index < 100) index = index * 10 + (format[i] - u'0');
    }
    // A "*" without digits is no count; *pos and *value stay as the caller set them.
    if (i == start) return false;
    *value = static_cast<std::int32_t>(At(args, index).low);
    *pos = i;
    return true;
  }
  std::int64_t n = 0;
  const std::size_t start = i;
  for (; i < format.size() && format[i] >= u'0' && format[i] <= u'9'; ++i) {
    // The last step taken can reach about 21 billion, which 64 bits hold; the clamp below then
    // brings it down to 0x7FFFFFFF.
    if (n < 0x7FFFFFFF) n = n * 10 + (format[i] - u'0');
  }
  if (i == start) return false;
  *value = n > 0x7FFFFFFF ? 0x7FFFFFFF : n;
  *pos = i;
  return true;
}

std::u16string_view FromAscii(const char* s, int n, std::u16string& scratch) {
  // snprintf returns the length the full text needs, not what it stored. 255 characters fit beside
  // the terminator, while 256 means the end was lost, and a cut number would read as a wrong one.
  if (n < 0 || static_cast<std::size_t>(n) >= kNumberBuffer) return {};  // failed or cut: no text
  scratch.assign(s, s + n);
  return scratch;
}

std::u16string_view FromWideBuffer(const char16_t* buf, std::u16string& scratch) {
  scratch.assign(buf);
  return scratch;
}

// The struct borrows the separator strings of `loc` instead of copying them, so it must not
// outlive `loc`.
win::NUMBERFMTW LocaleNumberFormat(const win::UserLocale& loc, win::UINT digits) {
  return {digits, loc.leading_zero, loc.grouping, const_cast<char16_t*>(loc.decimal_separator.c_str()),
          const_cast<char16_t*>(loc.thousands_separator.c_str()), loc.negative_number};
}

// GetNumberFormatW of the decimal text `value`, with the locale's settings and `digits`
// fraction digits, or the locale's defaults when `digits` is negative.
std::u16string_view LocaleNumber(const char* value, std::int64_t digits, std::u16string& scratch) {
  std::u16string wide(value, value + std::strlen(value));
  char16_t out[kNumberBuffer];
  const win::UserLocale& loc = win::CurrentUserLocale();
  // A negative count, whether none was given or a "*" argument held one, makes the call below pass
  // null, and the 0 stored here goes unused.
  const win::NUMBERFMTW fmt = LocaleNumberFormat(loc, static_cast<win::UINT>(digits < 0 ? 0 : digits));
  if (win::GetNumberFormatW(win::LOCALE_USER_DEFAULT, 0, wide.c_str(), digits < 0 ? nullptr : &fmt, out,
                            kNumberBuffer) == 0) {
    return {};
  }
  return FromWideBuffer(out, scratch);
}

PlaceholderText Integer(const FormatArg& arg, std::u16string_view format, std::int64_t width,
                        std::u16string& scratch) {
  const bool is_signed = arg.type == kFormatInt32 || arg.type == kFormatInt64;
  // The type, not the letter, decides how many words are read. A low word of 0xFFFFFFFF becomes -1
  // for Int32 but 4294967295 for UInt32.
  const bool wide64 = arg.type == kFormatInt64 || arg.type == kFormatUInt64;
  // The value as the letters read it: sign-extended for the signed types.
  const std::int64_t as_signed = wide64 ? static_cast<std::int64_t>(arg.value64())
                                 : is_signed ? static_cast<std::int32_t>(arg.low)
                                             : static_cast<std::int64_t>(arg.low);
  const char16_t letter = format.empty() ? (is_signed ? u'd' : u'u') : format[0];
  char buf[kNumberBuffer];
  switch (letter) {
    case u'd':
    case u'u':
    case u'x':
    case u'X': {
      std::size_t pos = 1;
      // The flags are read in fixed order, "+" and then "0", so in "d0+" the plus is ignored. The
      // plus counts only for "d", and the zero only with a positive width.
      const bool plus = letter == u'd' && pos < format.size() && format[pos] == u'+';
      if (plus) ++pos;
      const bool zero = width > 0 && pos < format.size() && format[pos] == u'0';
      // The cap of 255 keeps a padded number within the buffer with its terminator. A width of
      // zero or less becomes 0, which pads nothing here.
      const int field = width > 0 ? static_cast<int>(width > 255 ? 255 : width) : 0;
      char conversion[16];
      // With width 6, "d+0" on a 32-bit value builds "%+0*d", so 42 prints as "+00042"; "X0" on a
      // 64-bit value builds "%0*llX". The longest form has seven characters, well within the
      // array.
      std::snprintf(conversion, sizeof conversion, "%%%s%s*%s%c", plus ? "+" : "", zero ? "0" : "", wide64 ? "ll" : "",
                    static_cast<char>(letter));
      // A letter that disagrees with the type reinterprets the bits: UInt32 4000000000 by "d"
      // prints -294967296, and Int32 -1 by "u" prints 4294967295.
      int n;
      // printf reads the value with the letter's own signedness, as the original's call did.
      if (wide64) {
        n = letter == u'd' ? std::snprintf(buf, sizeof buf, conversion, field, static_cast<long long>(arg.value64()))
                           : std::snprintf(buf, sizeof buf, conversion, field, static_cast<unsigned long long>(arg.value64()));
      } else {
        n = letter == u'd' ? std::snprintf(buf, sizeof buf, conversion, field, static_cast<int>(static_cast<std::int32_t>(arg.low)))
                           : std::snprintf(buf, sizeof buf, conversion, field, static_cast<unsigned>(arg.low));
      }
      return {FromAscii(buf, n, scratch), true};
    }
    case u'c':
      // One UTF-16 unit from the low 16 bits; 0x10041 gives "A", and 0 gives a text of one NUL,
      // not an empty one.
      scratch.assign(1, static_cast<char16_t>(arg.low & 0xFFFF));
      return {scratch};
    case u'f':
    case u'k': {
      char16_t out[kNumberBuffer];
      // A UInt64 above the signed maximum turns negative here, because the size calls take a
      // signed count.
      const win::LONGLONG v = wide64 ? static_cast<win::LONGLONG>(arg.value64()) : as_signed;
      const bool ok = letter == u'f' ? win::StrFormatByteSizeW(v, out, kNumberBuffer) != nullptr
                                     : win::StrFormatKBSizeW(v, out, kNumberBuffer) != nullptr;
      return {ok ? FromWideBuffer(out, scratch) : std::u16string_view()};
    }
    // GetNumberFormatW takes decimal text, not a number, so the full 64-bit range passes through
    // printf first. The 0 below asks for no fraction digits.
    case u'n': {
      const int n = is_signed ? std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(as_signed))
                              : std::snprintf(buf, sizeof buf, "%llu",
                                              static_cast<unsigned long long>(wide64 ? arg.value64() : arg.low));
      if (n < 0) return {};
      return {LocaleNumber(buf, 0, scratch)};
    }
    case u't': {
      int digits = 6;
      // Just one character is looked at: "t2" keeps two significant digits, while "t0" and "t9"
      // stay at six.
      if (format.size() > 1 && format[1] >= u'1' && format[1] <= u'6') digits = format[1] - u'0';
      char16_t out[kNumberBuffer];
      win::StrFromTimeIntervalW(out, kNumberBuffer, arg.low, digits);
      return {FromWideBuffer(out, scratch)};
    }
    default:
      return {};
  }
}

PlaceholderText Double(const FormatArg& arg, std::u16string_view format, std::int64_t width,
                       const FormatArgList& args, std::u16string& scratch) {
  const double value = std::bit_cast<double>(arg.value64());
  const char16_t letter = format.empty() ? u'f' : format[0];
  char buf[kNumberBuffer];
  std::size_t pos = 1;
  std::int64_t precision = -1;
  // The precision follows the letter directly: "f2" gives 2, and "f*1" takes it from argument 1.
  // Without a number it stays -1.
  if (!format.empty() && !ReadCount(format, &pos, args, &precision)) precision = -1;
  switch (letter) {
    case u'e':
    case u'E':
    case u'f':
    case u'g':
    case u'G': {
      const int field = width > 0 ? static_cast<int>(width > 255 ? 255 : width) : 0;
      // The two stars take the width and then the precision as int arguments. Value 2.5 with width
      // 8 and "f2" prints four spaces and "2.50"; "f300" yields more than 255 characters and so
      // ends as empty text.
      const char conversion[] = {'%', '*', '.', '*', static_cast<char>(letter), 0};
      // A negative precision is printf's "none": six digits.
      const int n = std::snprintf(buf, sizeof buf, conversion, field,
                                  static_cast<int>(precision > 0x7FFFFFFF ? 0x7FFFFFFF : precision), value);
      return {FromAscii(buf, n, scratch), true};
    }
    case u'$': {
      const int n = std::snprintf(buf, sizeof buf, "%f", value);
      // "%f" writes out every integer digit, so a value such as 1e300 overflows the buffer and is
      // dropped rather than formatted from its first part.
      if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
      std::u16string wide(buf, buf + n);
      char16_t out[kNumberBuffer];
      if (win::GetCurrencyFormatW(win::LOCALE_USER_DEFAULT, 0, wide.c_str(), nullptr, out, kNumberBuffer) == 0) {
        return {};
      }
      return {FromWideBuffer(out, scratch)};
    }
    case u'n': {
      const int n = std::snprintf(buf, sizeof buf, "%f", value);
      if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
      // "%f" supplied six fraction digits, so "n9" can only add zeros after the sixth. A precision
      // of -1 selects the locale's digit count.
      return {LocaleNumber(buf, precision, scratch)};
    }
    default:
      return {};
  }
}

PlaceholderText NarrowString(const FormatArg& arg, std::u16string_view format, const FormatArgList& args,
                             std::u16string& scratch) {
  const char* s = static_cast<const char*>(arg.pointer);
  if (!s) return {};
  // Here the whole format is a code page number with no letter before it, so "65001" reads the
  // bytes as UTF-8. An empty format means the ANSI code page.
  std::int64_t code_page = win::CP_ACP;
  std::size_t pos = 0;
  if (!format.empty() && !ReadCount(format, &pos, args, &code_page)) return {};
  const std::size_t length = std::strlen(s);
  // These bounds keep the casts to int and UINT below from changing a value; a "*" argument can
  // make the code page negative.
  if (length == 0 || length > 0x7FFFFFFF || code_page < 0 || code_page > 0xFFFFFFFF) return {};
  const auto cp = static_cast<win::UINT>(code_page);
  // The first call only measures and the second fills. The length leaves out the terminator, so
  // the unit count does too, and the view ends with the last character.
  const int units = win::MultiByteToWideChar(cp, 0, s, static_cast<int>(length), nullptr, 0);
  if (units <= 0) return {};
  scratch.resize(static_cast<std::size_t>(units));
  if (win::MultiByteToWideChar(cp, 0, s, static_cast<int>(length), scratch.data(), units) != units) return {};
  return {scratch};
}

// The "l" and "f" modifiers: UTC to local time through the time-zone call or through file
// times, as the two Windows roads do. False when the time does not convert.
bool ToLocalTime(char16_t how, const win::SYSTEMTIME& utc, win::SYSTEMTIME* local) {
  if (how == u'l') return win::SystemTimeToTzSpecificLocalTime(nullptr, &utc, local) != 0;
  win::FILETIME ft;
  win::FILETIME local_ft;
  // Each conversion feeds the next, so the chain stops at the first that fails.
  return win::SystemTimeToFileTime(&utc, &ft) && win::FileTimeToLocalFileTime(&ft, &local_ft) &&
         win::FileTimeToSystemTime(&local_ft, local);
}

PlaceholderText Time(const FormatArg& arg, std::u16string_view format, std::u16string& scratch) {
  const auto* given = static_cast<const win::SYSTEMTIME*>(arg.pointer);
  if (!given) return {};
  const char16_t letter = format.empty() ? u'd' : format[0];
  std::size_t pos = 1;
  win::SYSTEMTIME t = *given;
  // A modifier counts only right after the letter: "dfyyyy-MM-dd" is letter "d", modifier "f" and
  // picture "yyyy-MM-dd". A picture therefore cannot start with a bare "l" or "f" unless a
  // modifier precedes it.
  if (pos < format.size() && (format[pos] == u'l' || format[pos] == u'f')) {
    if (!ToLocalTime(format[pos], *given, &t)) return {};
    ++pos;
  }
  // The calls below need a terminated picture, which a view into the format does not provide,
  // hence the copy. An empty one becomes null and selects the locale's own layout.
  const std::u16string picture(pos < format.size() ? format.substr(pos) : std::u16string_view());
  const char16_t* pic = picture.empty() ? nullptr : picture.c_str();
  char16_t out[kNumberBuffer];
  int n;
  switch (letter) {
    // The style flag is given only without a picture, since GetDateFormatW refuses the two
    // together.
    case u'D': n = win::GetDateFormatW(win::LOCALE_USER_DEFAULT, pic ? 0 : win::DATE_LONGDATE, &t, pic, out, kNumberBuffer); break;
    case u'd': n = win::GetDateFormatW(win::LOCALE_USER_DEFAULT, pic ? 0 : win::DATE_SHORTDATE, &t, pic, out, kNumberBuffer); break;
    case u'T': n = win::GetTimeFormatW(win::LOCALE_USER_DEFAULT, 0, &t, pic, out, kNumberBuffer); break;
    case u't': n = win::GetTimeFormatW(win::LOCALE_USER_DEFAULT, pic ? 0 : win::TIME_NOSECONDS, &t, pic, out, kNumberBuffer); break;
    default: return {};
  }
  if (n == 0) return {};
  return {FromWideBuffer(out, scratch)};
}

}  // namespace

PlaceholderText ConvertPlaceholder(const FormatArg& arg, std::u16string_view format, std::int64_t width,
                                   const FormatArgList& args, std::u16string& scratch) {
  switch (arg.type) {
    case kFormatInt32:
    case kFormatUInt32:
    case kFormatInt64:
    case kFormatUInt64:
      return Integer(arg, format, width, scratch);
    case kFormatDouble:
      return Double(arg, format, width, args, scratch);
    case kFormatNarrowString:
      return NarrowString(arg, format, args, scratch);
    // Wide text is returned as it stands, whatever the format says, and the caller's characters
    // must outlive the view.
    case kFormatWideString: {
      const auto* s = static_cast<const char16_t*>(arg.pointer);
      return {s ? std::u16string_view(s) : std::u16string_view()};
    }
    case kFormatSystemTime:
      return Time(arg, format, scratch);
    default:
      return {};
  }
}

}  // namespace KVStringUtils
