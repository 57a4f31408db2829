// Placeholder of the queries that the engine-tag packer (CWexSignMaker) and the cloud manager
// (CCloudManager) answer for object records, until those components land: no engine tags, and the
// cloud manager's default size limit.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pending {

// CWexSignMaker::PackEngineTags: the number of tags packed into the block (first byte: count).
inline int PackEngineTags(const std::u16string& /*path*/, std::array<std::uint8_t, 151>* /*block*/) { return 0; }
// The cloud manager's size limit: larger files get no engine tags.
constexpr std::uint32_t kCloudSizeLimit = 0x6400000;

}  // namespace pending
