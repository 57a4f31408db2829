// Placeholder of the file-information database half of CCacheManger ("FileInfo.db": signer
// names and version strings by path) until it lands: the database never opens, every lookup
// finds nothing and every store is dropped.
#pragma once

#include <map>
#include <string>

namespace pending::file_info_db {

using VersionMap = std::map<std::u16string, std::u16string>;

// Opens the database: never yet (0).
inline int Open() { return 0; }
// Closes the database: nothing is open.
inline void Close() {}

inline bool ReadSignerName(const std::u16string& /*path*/, std::u16string* /*out*/) { return false; }
inline void WriteSignerName(const std::u16string& /*path*/, const std::u16string& /*signer*/) {}
// True with an entry; `*no_version` then tells that the file has no version information.
inline bool ReadVersionInfo(const std::u16string& /*path*/, VersionMap* /*out*/, int* /*no_version*/) {
  return false;
}
inline void WriteVersionInfo(const std::u16string& /*path*/, const VersionMap& /*map*/, int /*no_version*/) {}

}  // namespace pending::file_info_db
