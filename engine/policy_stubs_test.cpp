// Test stand-in for the policy model's method bodies (policy/hips_policy.cpp), the
// process-query entry point (NtQueryProcessApi) and the policy application (ApplyPolicy), for
// test programs written before the policy library was linked into the engine. Every definition
// is weak, so the real one wins wherever it is linked; once no test lists this file it goes.
#include <mutex>

#include "engine/bulwark.h"

#include "foundation/sync/lock.h"
#include "policy/hips_policy.h"
#include "policy/nt_query_process_api.h"

#define STAND_IN __attribute__((weak))

STAND_IN HipsRule::HipsRule(std::int32_t rule_id, HipsPolicy* owner) : policy(owner), id(rule_id) {}
STAND_IN HipsRule::~HipsRule() = default;

STAND_IN void HipsRule::SetExtParamText(const std::u16string& list_name, const std::u16string& text) {
  ext_params[list_name] = text;
}
STAND_IN void HipsRule::SetFilterList(const std::u16string& list_name, FilterList* list) { filter_lists[list_name] = list; }
STAND_IN FilterList* HipsRule::GetFilterList(const std::u16string& list_name) const {
  auto it = filter_lists.find(list_name);
  return it == filter_lists.end() ? nullptr : it->second;
}
STAND_IN void HipsRule::ParseRuleValidItems(const std::u16string& text) {
  if (!text.empty()) flags |= kRuleHasValidItems;
}
STAND_IN void HipsRule::ParseModeParams(const std::u16string& /*markup*/) {}

STAND_IN std::int32_t HipsRule::FindModeParam(std::uint32_t value, std::int32_t mode_mask, std::int32_t* custom) const {
  bool mode_matched = false;
  for (const ModeParam& p : mode_params) {
    if ((p.mode & mode_mask) == 0) continue;
    for (const IdRange& r : p.mid) {
      if (r.low <= value && value <= r.high) {
        if (custom) *custom = p.custom;
        return 0;
      }
    }
    mode_matched = true;
  }
  return mode_matched ? 2 : 1;
}

STAND_IN HipsPolicy::HipsPolicy() = default;
STAND_IN HipsPolicy::~HipsPolicy() {
  CAutoLock hold(lock);
  for (HipsRule* r : rules) delete r;
  rules.clear();
}
STAND_IN std::u16string HipsPolicy::GetId() {
  CAutoLock hold(lock);
  return id;
}
STAND_IN void HipsPolicy::SetId(const std::u16string& text) {
  CAutoLock hold(lock);
  id = text;
}
STAND_IN void HipsPolicy::SetName(const std::u16string& text) {
  CAutoLock hold(lock);
  name = text;
}
STAND_IN void HipsPolicy::SetGroupName(const std::u16string& text) {
  CAutoLock hold(lock);
  group_name = text;
}
STAND_IN HipsRule* HipsPolicy::AddRule(std::int32_t rule_id) {
  CAutoLock hold(lock);
  HipsRule* r = new HipsRule(rule_id, this);
  rules.push_back(r);
  return r;
}
STAND_IN std::vector<HipsRule*> HipsPolicy::CopyRules() {
  CAutoLock hold(lock);
  return std::vector<HipsRule*>(rules.begin(), rules.end());
}

STAND_IN void NtQueryProcessApi::Load() {}
STAND_IN int NtQueryProcessApi::Unload() { return 1; }

// Init applies no policy: the tests build their engine rules and policies directly.
STAND_IN int ApplyPolicy(CBulwark* /*engine*/) { return 0; }
