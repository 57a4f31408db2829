// The sealed container of the product's enciphered data files: a small header, AES-256-GCM
// ciphertext and its tag. Read by Sealwick::Decrypt, written by the policy packer and by tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sealwick {

// Layout, little-endian:
//   0  4  magic "SWK1"
//   4  4  format version (1)
//   8 12  nonce
//  20  4  length n of the plain bytes (= the ciphertext's length)
//  24  n  ciphertext
//  24+n 16 authentication tag
// The first 24 bytes are authenticated as associated data, so no header field can be altered
// without the tag failing.
inline constexpr std::uint32_t kContainerVersion = 1;
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kKeySize = 32;
// Larger plain texts are refused before anything is allocated: no product file comes near it.
inline constexpr std::uint32_t kMaxPlainSize = 64u << 20;

using Key = std::array<std::uint8_t, kKeySize>;
using Nonce = std::array<std::uint8_t, kNonceSize>;

enum class OpenResult { kOk, kNotContainer, kTruncated, kTooLarge, kAuthenticationFailed, kCipherError };

// Seals `plain` with `key` and `nonce` (each nonce used once per key); false only when the
// cipher library fails or the text exceeds kMaxPlainSize.
bool Seal(const std::vector<std::uint8_t>& plain, const Key& key, const Nonce& nonce,
          std::vector<std::uint8_t>* container);
// Seal with a fresh random nonce.
bool SealWithRandomNonce(const std::vector<std::uint8_t>& plain, const Key& key,
                         std::vector<std::uint8_t>* container);
// Checks and deciphers `size` bytes at `data`. Every length is checked against `size` in 64-bit
// arithmetic before it is used; `*plain` is filled only on kOk.
OpenResult Open(const std::uint8_t* data, std::size_t size, const Key& key, std::vector<std::uint8_t>* plain);

// The key as 64 hexadecimal digits, and back (false for any other text).
std::string KeyToHex(const Key& key);
bool KeyFromHex(const std::string& hex, Key* key);

// The key every machine uses unless its profile sets another ("settings" > "sealwick_key").
const Key& DefaultKey();

}  // namespace sealwick
