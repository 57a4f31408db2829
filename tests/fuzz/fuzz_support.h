// Helpers of the fuzz targets: reading an input as UTF-16 text or as UTF-8 bytes, splitting it
// into parts, and the one simulated machine a target's inputs run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text/utf8.h"
#include "platform/win/machine.h"

namespace fuzz {

// The input's bytes as little-endian UTF-16 units (a trailing odd byte is dropped).
inline std::u16string Units(const std::uint8_t* data, std::size_t size) {
  std::u16string out;
  out.reserve(size / 2);
  for (std::size_t i = 0; i + 1 < size; i += 2) out += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return out;
}

inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
  return size ? std::string_view(reinterpret_cast<const char*>(data), size) : std::string_view();
}

// The input as text: UTF-8, as the seeds hold it; after a first byte 0xFF (never part of UTF-8)
// raw UTF-16 units, so that unpaired surrogates and NUL units reach the reader too.
inline std::u16string Text(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  if (data[0] == 0xFF) return Units(data + 1, size - 1);
  return KVStringUtils::Utf8ToWString(Bytes(data, size));
}

// Cuts `text` at every `separator` (a separator never inside a part).
template <class String>
std::vector<String> Split(const String& text, typename String::value_type separator) {
  std::vector<String> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == String::npos ? String::npos : at - from));
    if (at == String::npos) return parts;
    from = at + 1;
  }
}

// Stops the run with a message: a property the target checks does not hold. abort() is what
// libFuzzer reports as a crash, with the input that caused it.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// The blank simulated machine that every input of the target runs on, built and made current by
// the first call and removed (with its drive folder) when the process ends.
inline win::Machine& TargetMachine() {
  static win::ScopedMachine machine;
  return *machine;
}

}  // namespace fuzz
