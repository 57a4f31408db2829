/*
 * Parses a decimal prefix by skipping blanks, taking at most one sign and then summing digits in
 * 64 bits before clamping to 32.
 */
#include "foundation/text/wtoi.h"

namespace KVStringUtils {

std::int32_t _wtoi(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Accumulated as a magnitude, capped just past the 32-bit range so it cannot overflow.
  constexpr std::int64_t kCap = std::int64_t{1} << 32;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - u'0');
    // Later digits are still read, but each step starts from at most 2^32, so times ten plus a
    // digit stays far inside 64 bits.
    if (magnitude > kCap) magnitude = kCap;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

std::int32_t _wtoi(const char16_t* text) { return text ? _wtoi(std::u16string_view(text)) : 0; }

}  // namespace KVStringUtils
