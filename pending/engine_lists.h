// Lists that the policy loader fills for components that are not built yet (custom registry
// and file rules, module-protection rules). Placeholders: they stay empty.
#pragma once

#include <cstdint>

struct CustomRuleLists {
  void Clear() {}
};
struct ModuleProtectRules {
  std::int32_t loaded = 0;
  void Clear() { loaded = 0; }
};
