// The signer helper: the display name of a file's first embedded signer (the signature checked,
// no trust decision), and of the signer Windows trusts for it (its own signature or the catalog
// that lists it), remembered per decision in its signer cache.
#pragma once

#include <string>

#include "foundation/sign/signer_cache.h"
#include "foundation/sync/singleton.h"

class CHipsFileSignHlp : public KVUtils::CSingleton<CHipsFileSignHlp> {
 public:
  CHipsFileSignHlp() = default;
  // 1 with the embedded signer's name in the 260-unit `out` (at most 258 characters), else 0.
  int GetEmbeddedSigner(const char16_t* path, char16_t* out);
  // 1 with the trusted signer (possibly empty) in `*out`, else 0. A non-empty `*out` answers 1 at
  // once; a cached failed query answers 1 with an empty name.
  int GetTrustedSigner(SignerCache* cache, const std::u16string& path, std::u16string* out);
  // 1 when a lookup or query succeeded and the 260-unit `out` now holds a non-empty name.
  int GetTrustedSignerBuf(SignerCache* cache, const char16_t* path, char16_t* out);
};
