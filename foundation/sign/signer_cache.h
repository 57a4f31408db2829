// The signer cache of one decision: up to six {path, signer} pairs, so that one decision asks
// Windows at most once per path. An empty signer records a path whose query failed. It belongs
// to one decision on one thread and takes no lock.
#pragma once

#include <cstdint>
#include <string>

struct SignerCacheEntry {
  std::u16string path;
  std::u16string signer;  // empty: the query for the path failed
};

struct SignerCache {
  std::uint32_t count = 0;
  std::uint32_t capacity = 6;
  SignerCacheEntry entries[6];
};

// 1 with the signer of the first entry whose path equals `path` (ASCII case folded), else 0.
int FindCachedSigner(const SignerCache* cache, const std::u16string& path, std::u16string* signer);
// As FindCachedSigner, the signer copied into a 260-unit buffer (at most 259 and the terminator).
int FindCachedSignerBuf(const SignerCache* cache, const char16_t* path, char16_t* buffer);
// 1 when the pair went into the next entry; 0 for a missing argument or a full cache. Entries are
// never replaced or evicted.
int StoreCachedSigner(SignerCache* cache, const char16_t* path, const char16_t* signer);
