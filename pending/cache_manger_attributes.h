// Placeholder of the attribute cache (records by process id, kinds 1 to 7) and of the
// file-information cache's signer and version entries (by path) of CCacheManger, until those
// caches land: nothing is cached, every lookup finds nothing and every store is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace pending::attribute_cache {

using VersionMap = std::map<std::u16string, std::u16string>;

// Attribute cache, by process id.
inline bool GetMd5(std::int32_t /*key*/, std::array<std::uint8_t, 16>* /*out*/) { return false; }
inline void SetMd5(std::int32_t /*key*/, const std::array<std::uint8_t, 16>& /*md5*/) {}
inline bool GetCatalogSigner(std::int32_t /*key*/, std::u16string* /*out*/) { return false; }
inline void SetCatalogSigner(std::int32_t /*key*/, const std::u16string& /*signer*/) {}
inline bool GetEngineTags(std::int32_t /*key*/, std::array<std::uint8_t, 151>* /*out*/) { return false; }
inline void SetEngineTags(std::int32_t /*key*/, const std::array<std::uint8_t, 151>& /*tags*/) {}
inline bool GetSigner(std::int32_t /*key*/, std::u16string* /*out*/) { return false; }
inline void SetSigner(std::int32_t /*key*/, const std::u16string& /*signer*/) {}
inline bool GetVersionInfo(std::int32_t /*key*/, VersionMap* /*out*/) { return false; }
inline void SetVersionInfo(std::int32_t /*key*/, const VersionMap& /*map*/) {}
// Kind 4, the object path of a process id; a path already stored for the key stays.
inline void SetObjectPath(std::int32_t /*key*/, const std::u16string& /*path*/) {}
inline void RemoveObject(std::int32_t /*key*/) {}

// File-information cache, by path.
inline bool ReadSignerName(const std::u16string& /*path*/, std::u16string* /*out*/) { return false; }
inline void WriteSignerName(const std::u16string& /*path*/, const std::u16string& /*signer*/) {}
// True with an entry; `*no_version` then tells that the file has no version information.
inline bool ReadVersionInfo(const std::u16string& /*path*/, VersionMap* /*out*/, int* /*no_version*/) {
  return false;
}
inline void WriteVersionInfo(const std::u16string& /*path*/, const VersionMap& /*map*/, int /*no_version*/) {}

}  // namespace pending::attribute_cache
