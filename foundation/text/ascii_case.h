// Case folding and case-insensitive comparison of UTF-16 text. Only the ASCII letters fold (the
// system keeps the C run time in the "C" locale), so these never depend on a locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace KVStringUtils {

constexpr char16_t AsciiToUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c; }
constexpr char16_t AsciiToLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

// Upper-cases the ASCII letters of `text` in place (the system's `WStringToUpper`).
void WStringToUpper(std::u16string& text);
// A copy of `text` with its ASCII letters upper-cased.
std::u16string AsciiUpper(std::u16string_view text);

// Three-way comparison without regard to ASCII case: negative, 0 or positive. Units compare by
// their lower-case value, as _wcsicmp does, so "_" sorts before the letters.
int AsciiCompareNoCase(std::u16string_view a, std::u16string_view b);

inline bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && AsciiCompareNoCase(a, b) == 0;
}
inline bool AsciiLessNoCase(std::u16string_view a, std::u16string_view b) {
  return AsciiCompareNoCase(a, b) < 0;
}
// Ordering for sets and maps keyed by text that compares without regard to case.
struct AsciiNoCaseLess {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const { return AsciiLessNoCase(a, b); }
};

// Whether `text` begins with `prefix` (_wcsnicmp over the prefix's length == 0).
bool AsciiStartsWithNoCase(std::u16string_view text, std::u16string_view prefix);

// Position of the first occurrence of `needle` in `text` at or after `from`, or npos. An empty
// needle is found at `from` when `from` <= text.size().
std::size_t AsciiFindNoCase(std::u16string_view text, std::u16string_view needle, std::size_t from = 0);

}  // namespace KVStringUtils
