// Lists that the policy loader fills for components that are not built yet (custom registry
// and file rules). Placeholders: they stay empty.
#pragma once

#include <cstdint>

struct CustomRuleLists {
  void Clear() {}
};
