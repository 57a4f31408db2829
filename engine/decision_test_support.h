// Test and benchmark support for the event road: an engine on a fresh simulated machine, whose
// engine rules, policies and rules the tests build directly through the rule-list interface,
// handlers that record how they were called, and a decision log that records what it was told.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/bulwark.h"
#include "engine/match_context.h"
#include "engine/sibling_interfaces.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace event_road_testing {

// A monitor item of `type` covering `operation`, matching `pattern` for the acting process.
inline MonitorItem Item(std::int32_t id, std::int32_t type, std::uint32_t operation, const std::u16string& pattern,
                        std::int32_t action = 0) {
  MonitorItem item;
  item.id = id;
  item.type = type;
  item.operation = operation;
  item.operator_ = pattern;
  item.action = action;
  return item;
}

// A handler's context: how often it ran, what it answers, and what it saw (the last call's view,
// recorded under the probe's lock, since decisions on many threads may call it at once).
struct HandlerProbe {
  std::mutex mu;
  std::atomic<int> calls{0};
  int result = 0;          // the handler's return value
  int verdict = 0;         // written to the verdict slot when `result` is non-zero
  int saw_post_pass = -1;  // the context's post-pass flag at the last call
  int saw_post_verdict = -1;
  std::uint32_t saw_driver_value = 0;
  std::u16string saw_item_operator;
};

// A decision log that keeps the kind of each decision logged (1 allowed, 2 blocked).
class RecordingLog final : public ILogDataBase {
 public:
  int Open(const char16_t*) override { return 1; }
  int Reserved1() override { return 0; }
  int LogDecision(HipsEvent*, const char16_t*, int kind) override {
    kinds.push_back(kind);
    return 1;
  }
  int Reserved3() override { return 0; }
  std::vector<int> kinds;
};

inline int ProbeHandler(HipsRule*, MonitorItem* item, void* context, HipsEvent*, int* verdict, MatchContext* match) {
  auto* probe = static_cast<HandlerProbe*>(context);
  probe->calls.fetch_add(1);
  std::lock_guard<std::mutex> hold(probe->mu);
  probe->saw_post_pass = match->post_pass;
  probe->saw_post_verdict = match->post_pass_verdict;
  probe->saw_driver_value = match->driver_value;
  probe->saw_item_operator = item->operator_;
  if (probe->result != 0) *verdict = probe->verdict;
  return probe->result;
}

// Owns an engine and the policies whose rules it binds. The machine must outlive it.
class EngineUnderTest {
 public:
  EngineUnderTest() : engine_(std::make_unique<CBulwark>()) {
    // The startup folders cannot be had on this machine; no test waits for the retries.
    engine_->rule_list_settings_.startup_folder_retry_ms = 0;
  }
  CBulwark* engine() { return engine_.get(); }

  // Appends one engine rule per item (system items active, app items removed).
  void AddItems(std::vector<MonitorItem> items, int system = 1) { engine_->ExpandRulePaths(system, std::move(items)); }

  HipsPolicy* NewPolicy(const std::u16string& id, std::int32_t priority = 3) {
    policies_.push_back(std::make_unique<HipsPolicy>());
    HipsPolicy* p = policies_.back().get();
    p->SetId(id);
    p->priority = priority;
    return p;
  }

  // A rule of `policy` bound (once the policy is activated) to the ids of `mid`.
  static HipsRule* AddRule(HipsPolicy* policy, std::int32_t id, std::int32_t action, const std::u16string& action_id,
                           std::vector<IdRange> mid, std::uint32_t flags = 0) {
    HipsRule* r = policy->AddRule(id);
    r->action = action;
    r->actionId = action_id;
    r->mid = std::move(mid);
    r->flags = flags;
    return r;
  }

 private:
  std::unique_ptr<CBulwark> engine_;
  std::vector<std::unique_ptr<HipsPolicy>> policies_;
};

}  // namespace event_road_testing
