// CModuleLoadMgr: the per-module counts of the statistics packet and the ids of the rules that
// name an extension function (the policy loader adds them). Unlike the product's, it has a lock:
// the statistics packer and other readers run on threads of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"

class CModuleLoadMgr : public KVUtils::CSingleton<CModuleLoadMgr> {
 public:
  struct ModuleCount {
    std::int32_t id = 0;
    std::int32_t count = 0;
  };

  ~CModuleLoadMgr() override = default;

  // Appends the id of a rule whose FuncGUID is not empty.
  void AddRuleId(std::int32_t rule_id);
  // Empties both lists (Stop).
  void Clear();

  std::list<ModuleCount> module_counts;          // guarded by `lock`
  std::atomic<std::int32_t> statistics_flag{0};  // set by the statistics packer
  std::list<std::int32_t> rule_ids;              // guarded by `lock`
  CLock lock;
};
