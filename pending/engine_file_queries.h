// Placeholder of the cloud manager's (CCloudManager) size limit for object records, until it
// lands: its default.
#pragma once

#include <cstdint>

namespace pending {

// The cloud manager's size limit: larger files get no engine tags.
constexpr std::uint32_t kCloudSizeLimit = 0x6400000;

}  // namespace pending
