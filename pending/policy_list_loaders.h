// Placeholder of the process-creation and network policy loaders until they land, and of the
// engine's custom-rule lists they fill beside: nothing is read, so the engine keeps empty
// process-creation rules, network lists and custom rules.
#pragma once

#include <list>

#include "pending/engine_lists.h"
#include "policy/custom_rule.h"

class CHipsPolicyConfig;

namespace pending {

// CHipsPolicyConfig::LoadProcessCreateRules: true when "HipsProcessPolicy.dat" has its root.
inline bool LoadProcessCreateRules(CHipsPolicyConfig* /*config*/, ProcessCreateRuleList* /*rules*/) { return false; }
// CHipsPolicyConfig::LoadNetworkPolicy: 1 after a complete load of "HipsNetworkPolicy.dat".
inline int LoadNetworkPolicy(CHipsPolicyConfig* /*config*/, NetworkPolicyLists* /*lists*/) { return 0; }
// Appends custom registry and file rules to the engine's lists, which hold none yet.
inline void AppendCustomRules(CustomRuleLists* /*lists*/, const std::list<CustomRule>& /*registry_rules*/,
                              const std::list<CustomRule>& /*file_rules*/) {}

}  // namespace pending
