#include "foundation/sign/signer_cache.h"

#include <algorithm>

#include "foundation/text/ascii_case.h"

namespace {

constexpr std::uint32_t kEntries = 6;

const SignerCacheEntry* Find(const SignerCache* cache, std::u16string_view path) {
  if (cache == nullptr) return nullptr;
  const std::uint32_t count = std::min(cache->count, kEntries);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (KVStringUtils::AsciiEqualNoCase(cache->entries[i].path, path)) return &cache->entries[i];
  }
  return nullptr;
}

}  // namespace

int FindCachedSigner(const SignerCache* cache, const std::u16string& path, std::u16string* signer) {
  const SignerCacheEntry* e = signer != nullptr ? Find(cache, path) : nullptr;
  if (e == nullptr) return 0;
  *signer = e->signer;
  return 1;
}

int FindCachedSignerBuf(const SignerCache* cache, const char16_t* path, char16_t* buffer) {
  if (path == nullptr || buffer == nullptr) return 0;
  const SignerCacheEntry* e = Find(cache, path);
  if (e == nullptr) return 0;
  const std::size_t n = std::min<std::size_t>(e->signer.size(), 259);
  e->signer.copy(buffer, n);
  buffer[n] = 0;
  return 1;
}

int StoreCachedSigner(SignerCache* cache, const char16_t* path, const char16_t* signer) {
  if (cache == nullptr || path == nullptr || signer == nullptr) return 0;
  const std::uint32_t limit = std::min(cache->capacity, kEntries);
  if (cache->count >= limit) return 0;
  cache->entries[cache->count].path = path;
  cache->entries[cache->count].signer = signer;
  ++cache->count;
  return 1;
}
