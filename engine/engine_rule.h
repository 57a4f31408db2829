// The engine rule: one per monitor item of the policy, its path patterns expanded for this
// machine; the decision matches events against the engine's list of them.
#pragma once

#include <atomic>
#include <cstdint>

#include "policy/monitor_item.h"

enum EngineRuleState : std::int32_t {
  kEngineRuleActive = 1,
  kEngineRuleRemoved = 3,
};

struct EngineRule {
  std::int32_t id = 0;
  // Written by binding and by Stop, read by decisions; a 32-bit word read and written atomically.
  std::atomic<std::int32_t> state{kEngineRuleRemoved};
  std::int32_t system = 0;  // 1: made from a system monitor item
  MonitorItem item;         // patterns expanded

  EngineRule() = default;
  EngineRule(const EngineRule& o) : id(o.id), state(o.state.load()), system(o.system), item(o.item) {}
  EngineRule& operator=(const EngineRule& o) {
    id = o.id;
    state.store(o.state.load());
    system = o.system;
    item = o.item;
    return *this;
  }
};
