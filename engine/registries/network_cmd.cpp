#include "engine/registries/network_cmd.h"

int CNetworkCmd::ContainsKey(std::int32_t rule_id) {
  if (key_list_on.load(std::memory_order_relaxed) == 0) return 1;
  CAutoLock hold(lock);
  for (std::int32_t id : keys) {
    if (id == rule_id) return 0;
  }
  return 1;
}
