// Placeholder of the module-load manager's rule-id list (CModuleLoadMgr, which the engine
// registries keep) until it lands: the ids of rules that name extension functions are not kept,
// which nothing reads yet.
#pragma once

#include <cstdint>

namespace pending {

inline void AddModuleLoadRuleId(std::int32_t /*rule_id*/) {}

}  // namespace pending
