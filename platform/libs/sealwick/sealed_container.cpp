/*
 * Packs plain bytes into an authenticated container and unpacks them again, using OpenSSL's
 * AES-256-GCM. Seal and Open mirror each other: the header goes in first as associated data, then
 * the text, then the tag is fetched or checked, so a change of layout or order in one needs the
 * same change in the other. Both build their result in a local buffer and hand it over only after
 * the last step has succeeded.
 */
#include "platform/libs/sealwick/sealed_container.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace sealwick {
namespace {

constexpr std::uint8_t kMagic[4] = {'S', 'W', 'K', '1'};

// Shifting byte by byte gives the same file on any host: 300 is stored as 2C 01 00 00.
void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a signed
// int when shifted by 24.
std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Frees the context on every early return of Seal and Open.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The build-time default key. A deployment sets its own through the machine profile.
constexpr Key kDefaultKey = {0x5b, 0x1e, 0x93, 0xc4, 0x27, 0x6a, 0xd0, 0x81, 0x3f, 0xe2, 0x48,
                             0x0d, 0xb6, 0x75, 0x19, 0xac, 0x62, 0xf7, 0x04, 0x9e, 0x3b, 0xc8,
                             0x51, 0x2a, 0xed, 0x86, 0x70, 0x13, 0x9f, 0x44, 0xcb, 0x2e};

}  // namespace

const Key& DefaultKey() { return kDefaultKey; }

bool Seal(const std::vector<std::uint8_t>& plain, const Key& key, const Nonce& nonce,
          std::vector<std::uint8_t>* container) {
  // The limit also keeps the size within the 32-bit length field and the int that OpenSSL takes.
  if (plain.size() > kMaxPlainSize) return false;
  // A 100-byte text needs 24 + 100 + 16 = 140 bytes, and an empty one 40.
  std::vector<std::uint8_t> out(kHeaderSize + plain.size() + kTagSize);
  std::memcpy(out.data(), kMagic, 4);
  PutU32(out.data() + 4, kContainerVersion);
  std::memcpy(out.data() + 8, nonce.data(), kNonceSize);
  PutU32(out.data() + 20, static_cast<std::uint32_t>(plain.size()));

  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order matters: the cipher is chosen first without a key, then the nonce length is set, and
  // only then are key and nonce given. The last call has no output buffer, which makes OpenSSL
  // authenticate the header without enciphering it, so the header must be complete by now.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.data(), static_cast<int>(kHeaderSize)) != 1) {
    return false;
  }
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.data() + kHeaderSize, &len, plain.data(), static_cast<int>(plain.size())) != 1) {
    return false;
  }
  int final_len = 0;
  // GCM adds no padding, so the final call writes no bytes here, but the tag can be fetched only
  // after it.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + kHeaderSize + plain.size(), &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + kHeaderSize + plain.size()) != 1) {
    return false;
  }
  *container = std::move(out);
  return true;
}

bool SealWithRandomNonce(const std::vector<std::uint8_t>& plain, const Key& key,
                         std::vector<std::uint8_t>* container) {
  Nonce nonce;
  // Without good random bytes nothing is sealed, because repeating a nonce under the same key
  // breaks GCM's protection.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return false;
  return Seal(plain, key, nonce, container);
}

OpenResult Open(const std::uint8_t* data, std::size_t size, const Key& key, std::vector<std::uint8_t>* plain) {
  // The size test comes first so that the magic and version can be read. Input under 8 bytes is
  // therefore no container, even if it starts with the magic, while 8 to 39 bytes with a valid
  // start count as truncated.
  if (data == nullptr || size < 8 || std::memcmp(data, kMagic, 4) != 0 || GetU32(data + 4) != kContainerVersion) {
    return OpenResult::kNotContainer;
  }
  if (size < kHeaderSize + kTagSize) return OpenResult::kTruncated;
  const std::uint32_t length = GetU32(data + 20);
  if (length > kMaxPlainSize) return OpenResult::kTooLarge;
  // With a length of 100, exactly 140 bytes are expected: 139 is truncated and 141 is not a
  // container.
  const std::uint64_t expected = std::uint64_t{kHeaderSize} + length + kTagSize;
  if (std::uint64_t{size} < expected) return OpenResult::kTruncated;
  // Trailing bytes are not part of any container this library writes.
  if (std::uint64_t{size} > expected) return OpenResult::kNotContainer;

  // What is deciphered into this buffer stays unverified until the final call has compared the
  // tag.
  std::vector<std::uint8_t> out(length);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), data + 8) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, data, static_cast<int>(kHeaderSize)) != 1) {
    return OpenResult::kCipherError;
  }
  if (length != 0 &&
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, data + kHeaderSize, static_cast<int>(length)) != 1) {
    return OpenResult::kCipherError;
  }
  // Copied because the control call takes a non-const pointer.
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, data + kHeaderSize + length, kTagSize);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return OpenResult::kCipherError;
  }
  int final_len = 0;
  // The tag is compared here. A wrong key, a changed header and changed ciphertext all fail alike
  // and cannot be told apart.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &final_len) != 1) {
    // Nothing of an unauthenticated text is handed out.
    OPENSSL_cleanse(out.data(), out.size());
    return OpenResult::kAuthenticationFailed;
  }
  *plain = std::move(out);
  return OpenResult::kOk;
}

// The high half of each byte comes first, so 0xA7 becomes "a7".
std::string KeyToHex(const Key& key) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : key) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

// Accepts both letter cases: "A7" gives 10 * 16 + 7 = 167. The digits are gathered in a local key,
// so a bad one leaves the caller's key unchanged.
bool KeyFromHex(const std::string& hex, Key* key) {
  if (hex.size() != kKeySize * 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Key out;
  for (std::size_t i = 0; i < kKeySize; ++i) {
    const int hi = nibble(hex[2 * i]);
    const int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  *key = out;
  return true;
}

}  // namespace sealwick
