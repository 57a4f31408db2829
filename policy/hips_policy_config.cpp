// The policy configuration object: its accessors and the load of the policy files.
#include "policy/hips_policy_config.h"

#include "engine/hips_client_mode.h"
#include "policy/cloud_policy.h"
#include "policy/policy_file.h"

// Rebuilds the policy configuration from two files and serves it to readers. A load empties the
// earlier state, reads the main text, then the file policy, and ends by parsing the main text,
// whose result becomes the return value. The getters append copies or raw policy pointers under
// the lock, whereas statistics lookups go through an atomic pointer without it. Replaced policies
// are set aside, so pointers already handed out stay usable.
const char* PolicyLoadStatusName(PolicyLoadStatus status) {
  switch (status) {
    case PolicyLoadStatus::kNotLoaded: return "not loaded";
    case PolicyLoadStatus::kLoaded: return "loaded";
    case PolicyLoadStatus::kNoProgramFolder: return "no program folder";
    case PolicyLoadStatus::kFileMissing: return "policy file missing";
    case PolicyLoadStatus::kUnreadable: return "policy file unreadable or not authentic";
    case PolicyLoadStatus::kTooShort: return "policy text too short";
    case PolicyLoadStatus::kNotXml: return "policy text is not XML";
    case PolicyLoadStatus::kNoHipsConfig: return "policy has no hips-config";
  }
  return "unknown";
}

CHipsPolicyConfig::CHipsPolicyConfig() = default;

CHipsPolicyConfig::~CHipsPolicyConfig() = default;

void CHipsPolicyConfig::Clear() {
  CAutoLock hold(lock_);
  self_protect_items.clear();
  sync_objects.clear();
  system_monitor_items.clear();
  app_monitor_items.clear();
  custom_rules.clear();
  user_functions.clear();
  for (auto& [name, policies] : policy_groups) {
    // Moving the unique_ptr leaves the policy object at its address, so pointers that
    // GetGroupPolicies gave out earlier still work. This must come before policy_groups.clear(),
    // which would otherwise destroy the policies.
    for (auto& policy : policies) retired_policies_.push_back(std::move(policy));
  }
  policy_groups.clear();
  ignore_set.clear();
  parent_process_set.clear();
  // From here until new records are published, FindRuleStats returns null and RuleStatsCount 0;
  // the old map itself is not freed here.
  rule_stats_.store(nullptr, std::memory_order_release);
  building_stats_ = nullptr;
  // The loader is the only writer of the cloud tables; a load starts them as they were built.
  for (auto& table : HipsClientMode::Instance()->tables) {
    for (LevelActionPair& pair : table) pair = LevelActionPair{};
  }
  // The white-valid flags are only ever set while a policy loads; an earlier load's flags would
  // otherwise stay on for a policy that no longer names them.
  std::int32_t* white_valid = PolicyWhiteValidFlags();
  for (int i = 0; i < 6; ++i) white_valid[i] = 0;
}

int CHipsPolicyConfig::LoadPolicyEx() {
  Clear();
  main_text.clear();
  file_policy_text.clear();
  file_policy.Clear();

  PolicyReadError why = PolicyReadError::kNone;
  if (!ReadPolicyFile(u"HipsPolicyEx.dat", &main_text, &why)) {
    switch (why) {
      case PolicyReadError::kNoProgramFolder: load_status_ = PolicyLoadStatus::kNoProgramFolder; break;
      case PolicyReadError::kFileMissing: load_status_ = PolicyLoadStatus::kFileMissing; break;
      default: load_status_ = PolicyLoadStatus::kUnreadable; break;
    }
    return 0;
  }
  // The file policy is loaded whatever the main text holds, once the main file could be read.
  ReadPolicyFile(u"HipsFilePolicyEx.dat", &file_policy_text);
  if (!file_policy_text.empty() && LoadFilePolicy(file_policy_text, &file_policy, file_policy_settings)) {
    BuildPrivilegeMatrix(&file_policy);
  } else {
    file_policy.Clear();
  }
  return LoadMainPolicyText(main_text);
}

void CHipsPolicyConfig::GetSystemMonitorItems(std::vector<MonitorItem>* out) {
  if (out == nullptr) return;
  CAutoLock hold(lock_);
  out->insert(out->end(), system_monitor_items.begin(), system_monitor_items.end());
}

void CHipsPolicyConfig::GetAppMonitorItems(std::vector<MonitorItem>* out) {
  if (out == nullptr) return;
  CAutoLock hold(lock_);
  out->insert(out->end(), app_monitor_items.begin(), app_monitor_items.end());
}

int CHipsPolicyConfig::GetGroupPolicies(const std::u16string& group_name, std::list<HipsPolicy*>* out) {
  if (out == nullptr) return 0;
  CAutoLock hold(lock_);
  auto it = policy_groups.find(group_name);
  if (it == policy_groups.end()) return 0;
  for (const auto& policy : it->second) out->push_back(policy.get());
  return 0;
}

void CHipsPolicyConfig::GetCustomRegRules(std::list<CustomRule>* out) {
  if (out == nullptr) return;
  CAutoLock hold(lock_);
  for (const CustomRule& r : custom_rules) {
    if (r.kind == 2) out->push_back(r);
  }
}

void CHipsPolicyConfig::GetCustomFileRules(std::list<CustomRule>* out) {
  if (out == nullptr) return;
  CAutoLock hold(lock_);
  for (const CustomRule& r : custom_rules) {
    if (r.kind == 1) out->push_back(r);
  }
}

void CHipsPolicyConfig::TakeSelfProtectItems(std::list<SelfProtectItem>* out) {
  if (out == nullptr) return;
  *out = std::move(self_protect_items);
  // A moved-from list has unspecified content, so the clear guarantees that it is empty; a second
  // call then hands out an empty list.
  self_protect_items.clear();
}

RuleStats* CHipsPolicyConfig::FindRuleStats(std::int32_t rule_id) {
  RuleStatsMap* records = rule_stats_.load(std::memory_order_acquire);
  if (records == nullptr) return nullptr;
  auto it = records->find(rule_id);
  return it == records->end() ? nullptr : &it->second;
}

void CHipsPolicyConfig::AddRuleStats(std::int32_t rule_id) {
  // With no map being built the call does nothing. try_emplace constructs the record in place,
  // which its atomics require, since they can be neither copied nor moved.
  if (building_stats_ != nullptr) building_stats_->try_emplace(rule_id);
}

std::size_t CHipsPolicyConfig::RuleStatsCount() const {
  const RuleStatsMap* records = rule_stats_.load(std::memory_order_acquire);
  // Counts distinct ids: rules with ids 5, 5 and 9 give 2.
  return records ? records->size() : 0;
}
