// Test helpers of the cloud caches: files on the test machine, digests and checksums that fall
// where a test wants them (above 2^63, above 0x80000000).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/libs/sealwick/sealwick.h"
#include "platform/win/files.h"
#include "scan/cloud_database.h"

namespace cloud_test {

// Writes `bytes` to the Windows path on the current machine, creating its folders.
inline void WriteMachineFile(const std::u16string& path, const std::string& bytes) {
  const std::size_t slash = path.find_last_of(u'\\');
  for (std::size_t at = path.find(u'\\', 3); at != std::u16string::npos && at <= slash; at = path.find(u'\\', at + 1)) {
    win::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  const std::optional<std::filesystem::path> host = win::HostPathOf(path);
  std::ofstream(*host, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::array<std::uint8_t, 16> Md5Of(const std::string& bytes) {
  std::array<std::uint8_t, 16> d{};
  Sealwick::KVGetBufferMD5(bytes.data(), static_cast<std::uint32_t>(bytes.size()), d.data());
  return d;
}

// File contents whose MD5 halves both read as 64-bit integers above 2^63.
inline std::string ContentWithHighDigest(const std::string& stem) {
  for (int n = 0;; ++n) {
    const std::string bytes = stem + std::to_string(n);
    const auto d = Md5Of(bytes);
    if (cloud_cache::DigestHalf(d, 0) < 0 && cloud_cache::DigestHalf(d, 1) < 0) return bytes;
  }
}

// A path whose checksum is above 0x80000000.
inline std::u16string PathWithHighChecksum(const std::u16string& stem, const std::u16string& ext) {
  for (char16_t n = u'a';; ++n) {
    const std::u16string path = stem + n + ext;
    if (cloud_cache::PathChecksum(path) > 0x80000000u) return path;
  }
}

}  // namespace cloud_test
