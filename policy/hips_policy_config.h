// CHipsPolicyConfig: the parsed policy of the engine — monitor items, policy groups with their
// policies and rules, cloud defaults, ignore and parent-process sets, sync objects, self-protect
// items, extension-function descriptors and per-rule statistics — loaded from "HipsPolicyEx.dat".
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"
#include "pending/file_policy_loader.h"
#include "policy/custom_rule.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"
#include "policy/self_protect_item.h"
#include "policy/user_func_descriptor.h"

// The outcome of the last CHipsPolicyConfig::LoadPolicyEx, so that a host or a test can tell why
// no policy was applied.
enum class PolicyLoadStatus : int {
  kNotLoaded = 0,     // no load has run
  kLoaded = 1,
  kNoProgramFolder,   // the program folder is unknown
  kFileMissing,       // "HipsPolicyEx.dat" is not there
  kUnreadable,        // it could not be read or decrypted: damaged, truncated, forged or plain
  kTooShort,          // its text has fewer than 12 characters
  kNotXml,            // its text is not well-formed XML
  kNoHipsConfig,      // the document has no hips-config element
};

// Readable name of a status (logs and the host's report).
const char* PolicyLoadStatusName(PolicyLoadStatus status);

class CHipsPolicyConfig : public KVUtils::CSingleton<CHipsPolicyConfig> {
 public:
  // Tests build their own; the engine uses the singleton (CSingleton<CHipsPolicyConfig>::Instance).
  CHipsPolicyConfig();
  ~CHipsPolicyConfig() override;
  CHipsPolicyConfig(const CHipsPolicyConfig&) = delete;
  CHipsPolicyConfig& operator=(const CHipsPolicyConfig&) = delete;

  // Reads "HipsPolicyEx.dat" (and the file policy "HipsFilePolicyEx.dat") and builds everything
  // the main policy holds. 1 when the main policy was parsed; 0 when the file cannot be read, its
  // text has fewer than 12 characters, is not XML or has no hips-config (load_status() says
  // which). A load first discards what an earlier load built, so a second engine load in the
  // same process sees only the files as they are now. Runs on one thread while no decision runs.
  int LoadPolicyEx();
  // The steps of LoadPolicyEx after the files were read, on a main policy text.
  int LoadMainPolicyText(const std::u16string& text);
  PolicyLoadStatus load_status() const { return load_status_; }

  // Under the lock, append copies of the system or app monitor items.
  void GetSystemMonitorItems(std::vector<MonitorItem>* out);
  void GetAppMonitorItems(std::vector<MonitorItem>* out);
  // Under the lock, appends the named group's policies (owned by the configuration); a name
  // that names no group appends nothing. Always 0.
  int GetGroupPolicies(const std::u16string& group_name, std::list<HipsPolicy*>* out);
  // Under the lock, append copies of the custom rules of kind 2 (registry) or 1 (file);
  // nothing for a null list.
  void GetCustomRegRules(std::list<CustomRule>* out);
  void GetCustomFileRules(std::list<CustomRule>* out);
  // Moves the self-protect items to `*out` (replacing its content); no lock (one call, while
  // the drivers start).
  void TakeSelfProtectItems(std::list<SelfProtectItem>* out);
  // The statistics record of a rule id, or null when no rule of the policy has that id. The
  // records live as long as the configuration's policy (until the next load).
  RuleStats* FindRuleStats(std::int32_t rule_id);

  // Read directly by their users once loaded.
  std::list<SelfProtectItem> self_protect_items;
  std::list<std::u16string> sync_objects;
  std::vector<MonitorItem> system_monitor_items;
  std::vector<MonitorItem> app_monitor_items;
  std::list<CustomRule> custom_rules;  // no policy document of this system fills it
  std::vector<std::unique_ptr<UserFuncDescriptor>> user_functions;
  // Group name (exact comparison) to its policies in document order.
  std::map<std::u16string, std::vector<std::unique_ptr<HipsPolicy>>> policy_groups;
  std::u16string main_text;
  std::u16string process_policy_text;
  std::u16string file_policy_text;
  FilePolicyState file_policy;
  std::set<std::u16string> ignore_set;          // expanded, upper-case paths
  std::set<std::u16string> parent_process_set;  // expanded, upper-case paths
  std::map<std::int32_t, RuleStats> rule_stats;

 private:
  void Clear();

  CLock lock_;
  PolicyLoadStatus load_status_ = PolicyLoadStatus::kNotLoaded;
};
