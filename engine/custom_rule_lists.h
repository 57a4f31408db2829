// The engine's custom registry and file rules, filled from the policy configuration when the
// policy is applied and read by the custom rule handler. They change only at Init, before any
// event is decided, so the deciding threads read them without a lock.
#pragma once

#include <list>

#include "policy/custom_rule.h"

struct CustomRuleLists {
  std::list<CustomRule> registry;
  std::list<CustomRule> file;

  void Clear() {
    registry.clear();
    file.clear();
  }
};

// Appends the configuration's custom rules to the engine's lists, in their order.
inline void AppendCustomRules(CustomRuleLists* lists, const std::list<CustomRule>& registry_rules,
                              const std::list<CustomRule>& file_rules) {
  if (lists == nullptr) return;
  lists->registry.insert(lists->registry.end(), registry_rules.begin(), registry_rules.end());
  lists->file.insert(lists->file.end(), file_rules.begin(), file_rules.end());
}
