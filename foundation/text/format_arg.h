// The arguments of the composite formatter: one typed value each, and the list of ten places
// that placeholders address by index 0 to 9.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "platform/win/types.h"

namespace KVStringUtils {

enum FormatArgType : std::uint32_t {
  kFormatEmpty = 0,
  kFormatInt32 = 1,
  kFormatUInt32 = 2,
  kFormatInt64 = 3,
  kFormatUInt64 = 4,   // low and high word
  kFormatDouble = 5,   // the bit pattern in low and high word
  kFormatNarrowString = 6,
  kFormatWideString = 7,
  kFormatSystemTime = 8,
};

// The three words {low, high, type} of the original record. The pointer types keep a native
// pointer beside them (the 32-bit original held it in `low`); a null one formats as empty text.
struct FormatArg {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint32_t type = kFormatEmpty;
  const void* pointer = nullptr;

  static FormatArg Int32(std::int32_t v) { return {static_cast<std::uint32_t>(v), 0, kFormatInt32}; }
  static FormatArg UInt32(std::uint32_t v) { return {v, 0, kFormatUInt32}; }
  static FormatArg Int64(std::int64_t v) { return Words(static_cast<std::uint64_t>(v), kFormatInt64); }
  static FormatArg UInt64(std::uint64_t v) { return Words(v, kFormatUInt64); }
  static FormatArg Double(double v) { return Words(std::bit_cast<std::uint64_t>(v), kFormatDouble); }
  static FormatArg Narrow(const char* s) { return {0, 0, kFormatNarrowString, s}; }
  static FormatArg Wide(const char16_t* s) { return {0, 0, kFormatWideString, s}; }
  static FormatArg SystemTime(const win::SYSTEMTIME* t) { return {0, 0, kFormatSystemTime, t}; }

  std::uint64_t value64() const { return (std::uint64_t{high} << 32) | low; }

 private:
  static FormatArg Words(std::uint64_t v, std::uint32_t type) {
    return {static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32), type};
  }
};

// The one shared empty argument that fills the places a caller does not use.
extern const FormatArg kEmptyFormatArg;

// Ten places; a null entry reads as the empty argument.
using FormatArgList = std::array<const FormatArg*, 10>;

}  // namespace KVStringUtils
