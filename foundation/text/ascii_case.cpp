/*
 * Folds and compares UTF-16 text one unit at a time, changing only ASCII letters. The prefix test
 * rests on AsciiCompareNoCase, while the search folds the units itself.
 */
#include "foundation/text/ascii_case.h"

namespace KVStringUtils {

void WStringToUpper(std::u16string& text) {
  for (char16_t& c : text) c = AsciiToUpper(c);
}

std::u16string AsciiUpper(std::u16string_view text) {
  std::u16string out(text);
  WStringToUpper(out);
  return out;
}

int AsciiCompareNoCase(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = AsciiToLower(a[i]);
    const char16_t y = AsciiToLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // The shared part is equal here, so the shorter text sorts first: "ab" before "abc".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool AsciiStartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && AsciiCompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

std::size_t AsciiFindNoCase(std::u16string_view text, std::u16string_view needle, std::size_t from) {
  // Testing `from` first keeps the subtraction from wrapping below zero. Passing both tests also
  // guarantees that `last` below is at least `from`.
  if (from > text.size() || needle.size() > text.size() - from) return std::u16string_view::npos;
  const std::size_t last = text.size() - needle.size();
  for (std::size_t i = from; i <= last; ++i) {
    std::size_t k = 0;
    while (k < needle.size() && AsciiToLower(text[i + k]) == AsciiToLower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::u16string_view::npos;
}

}  // namespace KVStringUtils
