// Applying the loaded main policy to the engine at Init: the policy is read, its monitor items
// become engine rules, its path sets and lists go to the engine, and the group "system" is
// activated.
#include <list>
#include <vector>

#include "engine/bulwark.h"
#include "policy/hips_policy_config.h"

int ApplyPolicy(CBulwark* engine) { return ApplyPolicy(engine, CHipsPolicyConfig::Instance()); }

int ApplyPolicy(CBulwark* engine, CHipsPolicyConfig* config) {
  {
    // A load replaces the policies of the one before (a second engine load in the same
    // process): the engine must not keep them active, and what a failed load leaves is empty.
    // Init has already emptied the rule list, the bindings and the remembered-reply rule.
    CAutoLock registry(engine->registry_lock_);
    engine->active_policies_.clear();
  }
  engine->ignore_list_.clear();
  engine->parent_processes_.clear();
  engine->process_create_rules_.clear();
  engine->network_policy_.Clear();
  engine->custom_rules_.Clear();

  if (!config->LoadPolicyEx()) return 0;

  engine->ignore_list_ = config->ignore_set;
  engine->parent_processes_ = config->parent_process_set;
  config->LoadProcessCreateRules(&engine->process_create_rules_);
  NetworkPolicyLists& net = engine->network_policy_;
  config->LoadNetworkPolicy(&net.monitored, &net.urls, &net.trusted);

  std::vector<MonitorItem> items;
  config->GetSystemMonitorItems(&items);
  engine->ExpandRulePaths(1, std::move(items));
  items.clear();
  config->GetAppMonitorItems(&items);
  engine->ExpandRulePaths(0, std::move(items));

  std::list<CustomRule> registry_rules;
  std::list<CustomRule> file_rules;
  config->GetCustomRegRules(&registry_rules);
  config->GetCustomFileRules(&file_rules);
  AppendCustomRules(&engine->custom_rules_, registry_rules, file_rules);

  std::list<HipsPolicy*> policies;
  config->GetGroupPolicies(u"system", &policies);
  for (HipsPolicy* policy : policies) engine->ActivatePolicy(policy);
  return 1;
}
