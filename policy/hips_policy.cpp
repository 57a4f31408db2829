// HipsPolicy: one policy of a policy group, owning its rules.
#include "policy/hips_policy.h"

#include <memory>

// Its methods take one lock around each access to the policy's strings and rule list, and hand out
// copies of these, while the rules themselves are raw pointers that die with the policy.
HipsPolicy::HipsPolicy() = default;

HipsPolicy::~HipsPolicy() {
  CAutoLock hold(lock);
  for (HipsRule* rule : rules) delete rule;
  rules.clear();
}

std::u16string HipsPolicy::GetId() {
  CAutoLock hold(lock);
  return id;
}

void HipsPolicy::SetId(const std::u16string& text) {
  CAutoLock hold(lock);
  id = text;
}

void HipsPolicy::SetName(const std::u16string& text) {
  CAutoLock hold(lock);
  name = text;
}

void HipsPolicy::SetGroupName(const std::u16string& text) {
  CAutoLock hold(lock);
  group_name = text;
}

HipsRule* HipsPolicy::AddRule(std::int32_t rule_id) {
  CAutoLock hold(lock);
  // The unique_ptr owns the rule until push_back has succeeded, so an insertion that throws cannot
  // leak it.
  auto rule = std::make_unique<HipsRule>(rule_id, this);
  rules.push_back(rule.get());
  return rule.release();
}

std::vector<HipsRule*> HipsPolicy::CopyRules() {
  CAutoLock hold(lock);
  return {rules.begin(), rules.end()};
}
