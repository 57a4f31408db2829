// Placeholder of the custom-rule loader until it lands: the engine's custom-rule lists hold none.
#pragma once

#include <list>

#include "pending/engine_lists.h"
#include "policy/custom_rule.h"

namespace pending {

// Appends custom registry and file rules to the engine's lists, which hold none yet.
inline void AppendCustomRules(CustomRuleLists* /*lists*/, const std::list<CustomRule>& /*registry_rules*/,
                              const std::list<CustomRule>& /*file_rules*/) {}

}  // namespace pending
