// Placeholder of PackProcessRecord (the process record of the cloud field lists: cache key,
// path, the caller's value and file kind) until the cloud field lists land: nothing is packed.
// Its one caller here, the protection-mode handler, drops the record unsent anyway.
#pragma once

#include <cstdint>

class ObjectInfo;

namespace pending {

inline void PackProcessRecord(const ObjectInfo* /*record*/, std::uint32_t /*value*/) {}

}  // namespace pending
