// Bounded copies into and reads out of fixed char16_t fields (the 260-unit path and name fields
// of driver records, filter-list entries and sibling-library records).
#pragma once

#include <cstddef>
#include <string_view>

namespace KVStringUtils {

// Copies at most capacity - 1 units of `src` into `dst` and terminates it; longer text is cut
// (a field of 260 keeps 259 units). Returns the units copied. Capacity 0 writes nothing.
inline std::size_t CopyToFixed(char16_t* dst, std::size_t capacity, std::u16string_view src) {
  if (capacity == 0) return 0;
  const std::size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  dst[n] = 0;
  return n;
}
template <std::size_t N>
std::size_t CopyToFixed(char16_t (&dst)[N], std::u16string_view src) {
  return CopyToFixed(dst, N, src);
}

// The text of a fixed field: up to its first NUL, never past its capacity (a field that arrived
// from outside may lack the terminator).
inline std::u16string_view FixedToView(const char16_t* field, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && field[n] != 0) ++n;
  return {field, n};
}
template <std::size_t N>
std::u16string_view FixedToView(const char16_t (&field)[N]) {
  return FixedToView(field, N);
}

}  // namespace KVStringUtils
