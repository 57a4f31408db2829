// Placeholder of the per-decision signer cache of the file-signer helper: the record layout
// only (count, capacity 6, six {path, signer} entries). Nothing queries signers yet, so nothing
// fills it; the match context creates and frees it as the decision requires.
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
