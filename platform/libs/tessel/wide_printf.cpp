/*
 * Turns a wide printf format and its arguments into a std::u16string. FormatWideV copies plain
 * text and passes a "%" that is not doubled to Convert, which reads flags, width, precision and
 * length, in that order, into a Field. Convert then takes the value from the shared Args and
 * appends it through PutInteger, PutText or PutField. Format pointer and argument list advance
 * together, so reading one argument with the wrong type would upset those after it.
 */
#include "platform/libs/tessel/wide_printf.h"

#include <cstdint>
#include <string_view>

#include "platform/win/utf8.h"

namespace tessel {
namespace {

// Widths and precisions beyond this are taken as this: a mistaken "%999999999d" must not ask
// for a gigabyte of blanks.
constexpr int kMaxWidth = 65536;

// kLong32 has no case in SignedArg and UnsignedArg and falls to their 32-bit default; for
// characters and texts it selects the wide form, as kWide does.
enum class Length { kDefault, kChar, kShort, kLong32, kLong64, kPointer, kWide, kNarrow };

// The defaults describe a bare "%d". Precision needs -1 for its absence because 0 has a meaning of
// its own: "%.0d" of 0 prints no digits.
struct Field {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  int width = 0;
  int precision = -1;  // none
  Length length = Length::kDefault;
};

// A va_list may be an array type, which turns into a pointer when passed as a parameter. Wrapped
// in a struct it can be handed on by address, and Convert and its helpers advance one list.
struct Args {
  va_list ap;
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a decimal number at `*p`, saturating at kMaxWidth.
int ReadNumber(const char16_t*& p) {
  // n stops growing at 65536, so the largest value reached is 65535 * 10 + 9 = 655359, well inside
  // int. Further digits are still skipped, or they would be taken for the conversion. No digits
  // give 0, so "%.s" has precision 0.
  int n = 0;
  while (IsDigit(*p)) {
    if (n < kMaxWidth) n = n * 10 + (*p - u'0');
    ++p;
  }
  return n < kMaxWidth ? n : kMaxWidth;
}

int Clamp(int n) { return n > kMaxWidth ? kMaxWidth : n; }

void Pad(std::u16string& out, int count, char16_t fill) {
  if (count > 0) out.append(static_cast<std::size_t>(count), fill);
}

// `body` placed in the field: padded with blanks on the left, or on the right with "-".
void PutField(std::u16string& out, const Field& field, std::u16string_view body) {
  // A body wider than the field makes pad negative, which Pad ignores: a width never cuts. "%-6s"
  // with "ab" gives pad 4, added after the text.
  const int pad = field.width - static_cast<int>(body.size());
  if (!field.left) Pad(out, pad, u' ');
  out.append(body);
  if (field.left) Pad(out, pad, u' ');
}

// The precision cuts before the width pads, and it cuts the replacement for a null text too:
// "%.3s" then gives "(nu".
void PutText(std::u16string& out, const Field& field, std::u16string_view text) {
  if (field.precision >= 0 && static_cast<std::size_t>(field.precision) < text.size()) {
    text = text.substr(0, static_cast<std::size_t>(field.precision));
  }
  PutField(out, field, text);
}

// Digits are found lowest first and inserted at the front: 26 in base 16 gives "A", then "1A". The
// loop body runs at least once, so 0 gives "0".
std::u16string Digits(std::uint64_t value, unsigned base, bool upper) {
  const char* table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(table[value % base]));
    value /= base;
  } while (value != 0);
  return digits;
}

void PutInteger(std::u16string& out, const Field& field, std::uint64_t magnitude, bool negative, bool is_signed,
                unsigned base, bool upper) {
  std::u16string digits = Digits(magnitude, base, upper);
  // Precision is a minimum number of digits: 5 with "%.4d" becomes "0005". Only a zero with
  // precision 0 loses its digit.
  if (field.precision == 0 && magnitude == 0) digits.clear();
  if (field.precision > static_cast<int>(digits.size())) {
    digits.insert(0, static_cast<std::size_t>(field.precision) - digits.size(), u'0');
  }
  std::u16string prefix;
  if (is_signed) {
    if (negative) prefix = u"-";
    else if (field.plus) prefix = u"+";
    else if (field.space) prefix = u" ";
  }
  // Comes after the precision zeros, so an octal number that already starts with 0 gets no second
  // one: 8 is "010" with "%#o" and "0010" with "%#.4o".
  if (field.alternate && magnitude != 0) {
    if (base == 16) prefix += upper ? u"0X" : u"0x";
    if (base == 8 && (digits.empty() || digits[0] != u'0')) digits.insert(digits.begin(), u'0');
  }
  const int pad = field.width - static_cast<int>(prefix.size() + digits.size());
  // Zeros go between sign and digits: -42 with "%05d" has pad 2 and gives "-0042". With "-" or a
  // precision the zero flag is ignored and blanks go outside the sign.
  if (field.zero && !field.left && field.precision < 0) {
    out += prefix;
    Pad(out, pad, u'0');
    out += digits;
    return;
  }
  if (!field.left) Pad(out, pad, u' ');
  out += prefix;
  out += digits;
  if (field.left) Pad(out, pad, u' ');
}

// Types narrower than int are promoted when passed, so they are read as int and cut afterwards:
// 70000 with "%hd" gives 70000 - 65536 = 4464.
std::int64_t SignedArg(Args* args, Length length) {
  switch (length) {
    case Length::kLong64: return va_arg(args->ap, long long);
    case Length::kPointer: return static_cast<std::int64_t>(va_arg(args->ap, std::intptr_t));
    case Length::kShort: return static_cast<short>(va_arg(args->ap, int));
    case Length::kChar: return static_cast<signed char>(va_arg(args->ap, int));
    default: return va_arg(args->ap, int);
  }
}

std::uint64_t UnsignedArg(Args* args, Length length) {
  switch (length) {
    case Length::kLong64: return va_arg(args->ap, unsigned long long);
    case Length::kPointer: return static_cast<std::uint64_t>(va_arg(args->ap, std::uintptr_t));
    case Length::kShort: return static_cast<unsigned short>(va_arg(args->ap, unsigned int));
    case Length::kChar: return static_cast<unsigned char>(va_arg(args->ap, unsigned int));
    default: return va_arg(args->ap, unsigned int);
  }
}

// Reads the length modifier at `*p`, if any, into `field`.
void ReadLength(const char16_t*& p, Field* field) {
  switch (*p) {
    case u'h':
      ++p;
      if (*p == u'h') {
        ++p;
        field->length = Length::kChar;
      } else {
        field->length = Length::kShort;
      }
      return;
    case u'l':
      ++p;
      if (*p == u'l') {
        ++p;
        field->length = Length::kLong64;
      } else {
        field->length = Length::kLong32;
      }
      return;
    case u'w':
      ++p;
      field->length = Length::kWide;
      return;
    case u'j':
      ++p;
      field->length = Length::kLong64;
      return;
    case u'z':
    case u't':
      ++p;
      field->length = Length::kPointer;
      return;
    // The tests stop at the first mismatch, so a format that ends right after "I" is not read
    // beyond its terminator.
    case u'I':
      if (p[1] == u'6' && p[2] == u'4') {
        p += 3;
        field->length = Length::kLong64;
      } else if (p[1] == u'3' && p[2] == u'2') {
        p += 3;
        field->length = Length::kLong32;
      } else {
        ++p;
        field->length = Length::kPointer;
      }
      return;
    default:
      return;
  }
}

// Formats the conversion at `*p` (just after its "%"). False when it is not one this formatter
// knows; `*p` is then left where the conversion character was.
bool Convert(const char16_t*& p, Args* args, std::u16string& out) {
  Field field;
  // Flags may come in any order. They are read before the width because a leading 0 is a flag:
  // "%08X" sets zero, then reads width 8.
  for (;; ++p) {
    if (*p == u'-') field.left = true;
    else if (*p == u'0') field.zero = true;
    else if (*p == u'+') field.plus = true;
    else if (*p == u' ') field.space = true;
    else if (*p == u'#') field.alternate = true;
    else break;
  }
  if (*p == u'*') {
    ++p;
    const int w = va_arg(args->ap, int);
    // A negative "*" width means left-aligned: -6 acts as "%-6d". INT32_MIN cannot be negated
    // within int, so it goes straight to the cap.
    if (w < 0) {
      field.left = true;
      field.width = w == INT32_MIN ? kMaxWidth : Clamp(-w);
    } else {
      field.width = Clamp(w);
    }
  } else {
    field.width = ReadNumber(p);
  }
  if (*p == u'.') {
    ++p;
    if (*p == u'*') {
      ++p;
      const int prec = va_arg(args->ap, int);
      field.precision = prec < 0 ? -1 : Clamp(prec);
    } else {
      field.precision = ReadNumber(p);
    }
  }
  ReadLength(p, &field);
  const bool narrow = field.length == Length::kShort || field.length == Length::kChar;
  switch (*p) {
    case u'd':
    case u'i': {
      const std::int64_t v = SignedArg(args, field.length);
      // Negating as unsigned is defined even for the lowest value: INT64_MIN gives the magnitude
      // 9223372036854775808.
      const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
      PutInteger(out, field, magnitude, v < 0, true, 10, false);
      break;
    }
    case u'u': PutInteger(out, field, UnsignedArg(args, field.length), false, false, 10, false); break;
    case u'x': PutInteger(out, field, UnsignedArg(args, field.length), false, false, 16, false); break;
    case u'X': PutInteger(out, field, UnsignedArg(args, field.length), false, false, 16, true); break;
    case u'o': PutInteger(out, field, UnsignedArg(args, field.length), false, false, 8, false); break;
    case u'p': {
      const auto v = reinterpret_cast<std::uintptr_t>(va_arg(args->ap, void*));
      Field hex = field;
      // Two digits per byte, 16 for an 8-byte pointer. Setting a precision also switches the zero
      // flag off.
      hex.precision = static_cast<int>(2 * sizeof(void*));
      PutInteger(out, hex, v, false, false, 16, true);
      break;
    }
    case u'c':
    case u'C': {
      // In the wide functions %c is a wide unit and %C a narrow one; "h" and "l"/"w" force either.
      const bool as_narrow = narrow || (*p == u'C' && field.length != Length::kLong32 && field.length != Length::kWide);
      const int v = va_arg(args->ap, int);
      // The step through unsigned char prevents sign extension: a char passed as -23 becomes
      // U+00E9, not U+FFE9.
      const char16_t unit = as_narrow ? static_cast<char16_t>(static_cast<unsigned char>(v)) : static_cast<char16_t>(v);
      PutField(out, field, std::u16string_view(&unit, 1));
      break;
    }
    case u's':
    case u'S': {
      const bool as_narrow = narrow || (*p == u'S' && field.length != Length::kLong32 && field.length != Length::kWide);
      if (as_narrow) {
        const char* text = va_arg(args->ap, const char*);
        if (text == nullptr) {
          PutText(out, field, u"(null)");
        } else {
          // A precision bounds the bytes read, so a text without its NUL is not read past it.
          std::size_t n = 0;
          while ((field.precision < 0 || n < static_cast<std::size_t>(field.precision)) && text[n] != '\0') ++n;
          PutText(out, field, KVStringUtils::Utf8ToWString(std::string_view(text, n)));
        }
      } else {
        const char16_t* text = va_arg(args->ap, const char16_t*);
        if (text == nullptr) {
          PutText(out, field, u"(null)");
        } else {
          std::size_t n = 0;
          while ((field.precision < 0 || n < static_cast<std::size_t>(field.precision)) && text[n] != u'\0') ++n;
          PutText(out, field, std::u16string_view(text, n));
        }
      }
      break;
    }
    // Nothing has been appended to out yet, so the caller can copy the specification as written.
    default:
      return false;
  }
  ++p;
  return true;
}

}  // namespace

std::u16string FormatWideV(const char16_t* format, va_list args) {
  std::u16string out;
  if (format == nullptr) return out;
  Args state;
  // Working on a copy leaves the caller's list where it was; the va_end below belongs to this
  // copy.
  va_copy(state.ap, args);
  const char16_t* p = format;
  while (*p != u'\0') {
    if (*p != u'%') {
      out += *p++;
      continue;
    }
    if (p[1] == u'%') {
      out += u'%';
      p += 2;
      continue;
    }
    const char16_t* start = p;
    ++p;
    if (!Convert(p, &state, out)) {
      // Not a conversion: the text from the "%" up to here stands as written; the character
      // that stopped the parse (possibly the terminator) is handled by the loop.
      out.append(start, p);
    }
  }
  va_end(state.ap);
  return out;
}

}  // namespace tessel
