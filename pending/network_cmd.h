// Placeholder of CNetworkCmd, the engine registry of network switch values and suppressed
// extension-rule ids. Nothing fills the key list or sets its flag yet, so every extension rule
// runs; the five switch values keep their defaults.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"

class CNetworkCmd : public KVUtils::CSingleton<CNetworkCmd> {
 public:
  // 0 when the key list is on and holds the rule id (the extension rule is suppressed), else 1.
  int ContainsKey(std::int32_t rule_id) {
    if (key_list_on.load() == 0) return 1;
    CAutoLock hold(lock);
    for (std::int32_t id : keys) {
      if (id == rule_id) return 0;
    }
    return 1;
  }

  CLock lock;  // guards `keys`
  // Switch values 8200, 8100, 8400, 8600, 8500.
  std::atomic<std::int32_t> switch_8200{0};
  std::atomic<std::int32_t> switch_8100{0};
  std::atomic<std::int32_t> switch_8400{1};
  std::atomic<std::int32_t> switch_8600{1};
  std::atomic<std::int32_t> switch_8500{0};
  std::list<std::int32_t> keys;
  std::atomic<std::int32_t> key_list_on{0};
};
