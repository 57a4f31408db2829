// The engine rule: one per monitor item of the policy, its path patterns expanded for this
// machine; the decision matches events against the engine's list of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/sync/sharded_counter.h"
#include "policy/monitor_item.h"

class HipsRule;
class HandlerSlot;

enum EngineRuleState : std::int32_t {
  kEngineRuleActive = 1,
  kEngineRuleRemoved = 3,
};

// A policy rule bound to an engine rule, with the registry slot of its actionId resolved when it
// was bound, so that a decision reaches the rule's handler without looking the text up.
struct BoundRule {
  HipsRule* rule = nullptr;
  const HandlerSlot* slot = nullptr;
};

// An immutable copy of one monitor-item id's bound rules, published for the deciding threads.
// Readers copy it while they hold the rule lock shared; a replaced copy is freed only once the
// rule lock has been held exclusively after it was replaced (rule_list.h).
struct BoundRuleSnapshot {
  std::vector<BoundRule> rules;
};

// The bound rules of one monitor-item id (the bound-rule map's entry). `rules` is written only
// under the registry lock; `published` mirrors it for the deciding threads.
struct BindingEntry {
  std::vector<BoundRule> rules;
  std::atomic<const BoundRuleSnapshot*> published{nullptr};
  bool changed = false;  // `rules` differs from `published`: listed in the pending bindings
};

struct EngineRule {
  std::int32_t id = 0;
  // Written by binding and by Stop, read by decisions; a 32-bit word read and written atomically.
  std::atomic<std::int32_t> state{kEngineRuleRemoved};
  std::int32_t system = 0;  // 1: made from a system monitor item
  MonitorItem item;         // patterns expanded

  // The three patterns upper-cased once when the rule joins the list, so that matching an event
  // folds only the event's paths.
  std::u16string operator_upper;
  std::u16string subject1_upper;
  std::u16string subject2_upper;
  // Units at the start of each folded pattern before its first wildcard or escape: a path that
  // does not begin with them cannot match, which most candidates show at their first units.
  std::uint32_t operator_prefix = 0;
  std::uint32_t subject1_prefix = 0;
  std::uint32_t subject2_prefix = 0;
  // The bound-rule map's entry of this rule's id, once the id has one (it then stays).
  std::atomic<BindingEntry*> binding{nullptr};
  // The hit counter of this rule's id (null for a rule that is not in the engine's list).
  ShardedCounter* hits = nullptr;

  EngineRule() = default;
  // A copy carries the rule's id, state, system flag, item and folded patterns; it is not in the
  // list, so it has no binding of its own.
  EngineRule(const EngineRule& o)
      : id(o.id),
        state(o.state.load()),
        system(o.system),
        item(o.item),
        operator_upper(o.operator_upper),
        subject1_upper(o.subject1_upper),
        subject2_upper(o.subject2_upper),
        operator_prefix(o.operator_prefix),
        subject1_prefix(o.subject1_prefix),
        subject2_prefix(o.subject2_prefix) {}
  EngineRule& operator=(const EngineRule& o) {
    id = o.id;
    state.store(o.state.load());
    system = o.system;
    item = o.item;
    operator_upper = o.operator_upper;
    subject1_upper = o.subject1_upper;
    subject2_upper = o.subject2_upper;
    operator_prefix = o.operator_prefix;
    subject1_prefix = o.subject1_prefix;
    subject2_prefix = o.subject2_prefix;
    return *this;
  }
};
