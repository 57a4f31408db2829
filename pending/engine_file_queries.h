// Placeholder of the queries that the known-file cache (CTroJanCache) and the cloud manager
// (CCloudManager) answer for object records, until those components land: no version word, and
// the cloud manager's default size limit.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pending {

// CTroJanCache::GetFileVersion: true with the file's 32-bit version word.
inline bool GetEngineFileVersionWord(const std::u16string& /*path*/, std::uint32_t* /*word*/) { return false; }
// The cloud manager's size limit: larger files get no engine tags.
constexpr std::uint32_t kCloudSizeLimit = 0x6400000;

}  // namespace pending
