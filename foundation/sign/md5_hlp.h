// The digest helper: a file's 16-byte MD5 from the engine cache, with a fallback that hashes
// the file itself for reads made as the logged-on user (network paths); and the digest as
// lower-case hexadecimal text through the crypto library.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/sync/singleton.h"
#include "platform/win/types.h"

class CHipsMd5Hlp : public KVUtils::CSingleton<CHipsMd5Hlp> {
 public:
  CHipsMd5Hlp() = default;
  // Nonzero when the digest was written. Files up to the threshold are asked of the engine
  // cache's small-file call, larger ones of its large-file call; without the engine cache a drive
  // path gets no digest, while a path beginning with a backslash read as the logged-on user is
  // hashed through a mapping (up to the threshold).
  int GetFileMD5(const std::u16string& path, std::uint8_t digest[16]);

  // 3 MiB: the engine cache answers smaller and larger files by two different calls.
  std::uint32_t threshold = 0x300000;
};

// The MD5 of the first `size` bytes of the open file through a read-only mapping; nonzero when
// hashed. An empty file cannot be mapped and gives 0.
int MapFileMd5(win::HANDLE file, std::uint32_t size, std::uint8_t digest[16]);

// The crypto library's MD5 of the file as 32 lower-case hexadecimal digits and a terminator into
// `out` (at least 33 units); its result (nonzero when written), else 0 with `out` untouched.
int GetFileMD5HexLower(const char16_t* path, char16_t* out);
