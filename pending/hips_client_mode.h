// Placeholder of the protection mode: the mode is never recomputed, so the engine always runs in
// mode 1 (normal) with all-zero level and action tables.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/sync/singleton.h"
#include "policy/monitor_item.h"

class HipsClientMode : public KVUtils::CSingleton<HipsClientMode> {
 public:
  // Recomputes the mode from the configuration and the machine; nothing to compute yet.
  void Refresh() {}
  // 1 when the process name switched the mode; no product program is recognised yet.
  int CheckProcessName(const char16_t* /*name*/) { return 0; }

  std::atomic<std::int32_t> mode{1};
  std::int32_t configured_mode = 1;
  std::uint32_t flags = 0;
  // 0: cloud policy, 1: middle level, 2: high level; six {level, action} pairs each.
  LevelActionPair tables[3][6] = {};
};
