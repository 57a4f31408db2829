// Placeholder of the digest-text helper of the file digest helpers (GetFileMD5HexLower) until
// they land: the file's MD5 through the crypto library, as 32 lower-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>

#include "platform/libs/sealwick/sealwick.h"

namespace pending {

// Non-zero with 32 lower-case hexadecimal digits in `*out`; 0 (out untouched) when the file
// cannot be hashed.
inline int GetFileMD5HexLower(const std::u16string& path, std::u16string* out) {
  std::uint8_t digest[16];
  const int result = Sealwick::KVGetFileMD5W(path.c_str(), digest);
  if (result == 0) return 0;
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  for (std::uint8_t b : digest) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  *out = text;
  return result;
}

}  // namespace pending
