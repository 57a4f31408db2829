// Sealwick: the stand-in of the maker's crypto library — the enciphered data files of the
// product (policy files, web-firewall configuration), MD5 of files and buffers, CRC32, Compress.
#pragma once

#include <cstdint>

namespace Sealwick {

// Reads the sealed container at `path` on the current machine, checks its authentication tag
// with the machine's Sealwick key and hands out the plain bytes: non-zero with `*out` a buffer of
// `*size` bytes that the caller frees with delete[]. 0 (out values untouched) when the file
// cannot be read (the open's last error, ERROR_FILE_NOT_FOUND for a missing file), and with
// ERROR_INVALID_DATA when it is not a container, is truncated or too large, fails
// authentication or the machine's key setting is malformed. `flags` must be 0
// (ERROR_INVALID_PARAMETER otherwise). The call is recorded with the machine. Thread-safe.
int Decrypt(const char16_t* path, std::uint8_t** out, std::uint32_t* size, int flags);

// The MD5 digest of `size` bytes at `data` into `digest`: non-zero on success, 0 for a null
// argument (data may be null when size is 0).
int KVGetBufferMD5(const void* data, std::uint32_t size, std::uint8_t digest[16]);
// The MD5 digest of the file at `path` on the current machine: non-zero on success, 0 (digest
// untouched, last error set) when the file cannot be opened or read. Recorded with the machine.
int KVGetFileMD5W(const char16_t* path, std::uint8_t digest[16]);

// The standard CRC-32 (zlib's) of `size` bytes at `data`, continuing from `seed` (0 to start).
std::uint32_t KVCRC32(const void* data, std::uint32_t size, std::uint32_t seed);

// zlib-compresses `in_size` bytes at `in` into `out`, whose capacity is `*out_size` on entry;
// non-zero with `*out_size` the compressed length on success, 0 when the output does not fit or
// an argument is null.
int Compress(const void* in, std::uint32_t in_size, void* out, std::uint32_t* out_size);

}  // namespace Sealwick
