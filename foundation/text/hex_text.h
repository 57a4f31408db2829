// Text forms of binary identifiers: an MD5 digest as 32 upper-case hexadecimal digits, and the
// braced GUID text of handler ids and policy ids.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/types.h"

namespace KVStringUtils {

// The 16 bytes at `digest` as two upper-case hexadecimal digits each, in byte order; null gives
// an empty string.
std::u16string Md5ToHexUpper(const std::uint8_t* digest);

// 1 when `text` reads as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (each field up to its width of
// hexadecimal digits of either case, at least one) and fills `guid` (Data1, Data2, Data3, the
// eight bytes of Data4 in order); else 0 with `guid` unchanged. As with the scanf reading this
// stands for, success means all eleven fields were read: what follows the last field (the
// closing brace included) is not examined. Null text or guid gives 0.
int ParseGuidString(const char16_t* text, win::GUID* guid);

}  // namespace KVStringUtils
