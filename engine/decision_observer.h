// What a host may learn of the engine's decisions: told on the deciding thread when a decision
// begins and how it ended. The service-host stand-in prints each verdict with its cause.
#pragma once

#include <cstdint>

// How the verdict of one decision came about.
enum class DecisionSource : std::int32_t {
  kNoItem = 0,        // no monitor item matched: allowed
  kNoObjects = 1,     // the event's objects could not be collected: allowed
  kRuleAction = 2,    // a bound policy rule's own action (0 allow, 1 block)
  kHandler = 3,       // the handler of a bound policy rule
  kItemAction = 4,    // no bound rule decided: the monitor item's own action
  kItemRemoved = 5,   // the matching item's engine rule is removed (not monitoring): allowed
};

struct DecisionNote {
  std::uint32_t thread_id = 0;  // the reported acting thread (the first word of the event's record)
  std::int32_t event_type = 0;
  std::uint32_t access_mask = 0;
  DecisionSource source = DecisionSource::kNoItem;
  std::int32_t monitor_item_id = 0;      // 0 when no item matched; the item for kItemRemoved
  const char16_t* group_name = nullptr;  // the item's group; valid during the call only
  std::int32_t rule_id = 0;              // the deciding policy rule (kRuleAction, kHandler)
  bool changed_by_post_rule = false;     // a forced rule of the post pass changed the verdict
  int verdict = 0;
};

// Set through IHipsRuleEngine::SetDecisionObserver. Both calls come from driver threads, any
// number at a time, with no engine lock held; an observer that blocks holds up the driver's
// request as a slow decision would.
class IDecisionObserver {
 public:
  virtual void OnDecisionBegun(std::uint32_t thread_id) = 0;
  virtual void OnDecided(const DecisionNote& note) = 0;

 protected:
  ~IDecisionObserver() = default;
};
