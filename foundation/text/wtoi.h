// The decimal reading of attribute and registry texts with the Windows _wtoi/_wtol rules: skip
// leading blanks, an optional sign, then ASCII digits; the result saturates to 32 bits.
#pragma once

#include <cstdint>
#include <string_view>

namespace KVStringUtils {

// Blanks are space, tab, line feed, vertical tab, form feed and carriage return. Reading stops at
// the first non-digit; no digit at all gives 0; a value past the 32-bit range gives INT32_MAX or
// INT32_MIN. `long` is 64-bit on this platform, so wcstol is no substitute.
std::int32_t _wtoi(std::u16string_view text);
// Null gives 0.
std::int32_t _wtoi(const char16_t* text);
// The same: Windows' long is 32 bits.
inline std::int32_t _wtol(std::u16string_view text) { return _wtoi(text); }
inline std::int32_t _wtol(const char16_t* text) { return _wtoi(text); }

}  // namespace KVStringUtils
