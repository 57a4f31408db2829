// CHipsPolicyConfig: the parsed policy of the engine — monitor items, policy groups with their
// policies and rules, cloud defaults, ignore and parent-process sets, sync objects, self-protect
// items, extension-function descriptors and per-rule statistics — loaded from "HipsPolicyEx.dat".
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"
#include "policy/custom_rule.h"
#include "policy/file_policy.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"
#include "policy/network_policy.h"
#include "policy/process_create_rule.h"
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
  // same process sees only the files as they are now; the policies, rules and statistics records
  // of the earlier load are set aside, not freed, because a decision still running may hold them.
  // Runs on one thread at a time.
  int LoadPolicyEx();
  // The steps of LoadPolicyEx after the files were read, on a main policy text.
  int LoadMainPolicyText(const std::u16string& text);
  PolicyLoadStatus load_status() const { return load_status_; }

  // Reads "HipsProcessPolicy.dat" into process_policy_text: 1, or 0 when the program folder is
  // unknown or the file cannot be read or decrypted.
  int ReadProcessPolicyFile();
  // Reads the process policy and appends one rule per Rule element to `*rules`: true when the
  // document has its root Process_Create_Rule, false (nothing appended) when the file cannot be
  // read, is not XML or has another root.
  bool LoadProcessCreateRules(ProcessCreateRuleList* rules);
  // Reads "HipsNetworkPolicy.dat" and appends to the caller's lists; keeps nothing here. 0 when
  // the file cannot be read, is not XML or has another Version; 1 otherwise.
  int LoadNetworkPolicy(std::vector<NetProcessItem>* monitored, std::vector<NetUrlItem>* urls,
                        std::vector<NetProcessItem>* trusted);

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
  // The statistics record of a rule id of the last load, or null when no rule of it has that id
  // (also while a load runs). Every record lives as long as the configuration. No lock: decisions
  // call it concurrently, and a load publishes its records only once they are all made.
  RuleStats* FindRuleStats(std::int32_t rule_id);
  // The loader's: a zeroed record for `rule_id` among the records being loaded, unless the id
  // has one already (later rules with the same id share the first record).
  void AddRuleStats(std::int32_t rule_id);
  // The number of records of the last load.
  std::size_t RuleStatsCount() const;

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
  FilePolicySettings file_policy_settings;  // how LoadPolicyEx reads the file policy
  std::set<std::u16string> ignore_set;          // expanded, upper-case paths
  std::set<std::u16string> parent_process_set;  // expanded, upper-case paths

 private:
  using RuleStatsMap = std::map<std::int32_t, RuleStats>;

  void Clear();

  CLock lock_;
  // What earlier loads built, kept until the configuration is destroyed: the engine's decisions
  // and the host's group switches may still use a policy or a statistics record of a load that
  // a later one replaced.
  std::vector<std::unique_ptr<HipsPolicy>> retired_policies_;
  std::vector<std::unique_ptr<RuleStatsMap>> rule_stats_maps_;
  // The records of the load that runs, and those of the last finished load (read by
  // FindRuleStats).
  RuleStatsMap* building_stats_ = nullptr;
  std::atomic<RuleStatsMap*> rule_stats_{nullptr};
  PolicyLoadStatus load_status_ = PolicyLoadStatus::kNotLoaded;
};
