#include "engine/registries/module_load_mgr.h"

void CModuleLoadMgr::AddRuleId(std::int32_t rule_id) {
  CAutoLock hold(lock);
  rule_ids.push_back(rule_id);
}

void CModuleLoadMgr::Clear() {
  CAutoLock hold(lock);
  module_counts.clear();
  rule_ids.clear();
}
