// Placeholder of the module-load manager until the engine registries land: its two lists, the
// statistics flag and its lock, in the shape the statistics packet reads them, but nothing fills
// the lists yet, so Clear has nothing to empty and the statistics packet carries no entry.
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

  void Clear() {
    CAutoLock hold(lock);
    module_counts.clear();
    rule_ids.clear();
  }

  std::list<ModuleCount> module_counts;
  std::atomic<std::int32_t> statistics_flag{0};
  std::list<std::int32_t> rule_ids;
  CLock lock;
};
