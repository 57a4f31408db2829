// Placeholder of the file digest and signer helpers (CHipsMd5Hlp, CHipsFileSignHlp) until they
// land: no digest is computed and no signer is found, so every file counts as unsigned.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct SignerCache;

namespace pending {

// Nonzero when the digest was written.
inline int GetFileMD5(const std::u16string& /*path*/, std::array<std::uint8_t, 16>* /*out*/) { return 0; }
// 1 with the name of the signer Windows trusts (possibly empty), else 0.
inline int GetTrustedSigner(SignerCache* /*cache*/, const std::u16string& /*path*/, std::u16string* /*out*/) {
  return 0;
}
// 1 when the name of the file's first embedded signer was written.
inline int GetEmbeddedSigner(const std::u16string& /*path*/, std::u16string* /*out*/) { return 0; }

}  // namespace pending
