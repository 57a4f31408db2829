// The main policy's reader on any text: CHipsPolicyConfig::LoadMainPolicyText builds the monitor
// items, groups, policies, rules and lists of whatever document it is given, or refuses it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "policy/hips_policy_config.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TargetMachine();
  CHipsPolicyConfig config;
  const int loaded = config.LoadMainPolicyText(fuzz::Text(data, size));
  fuzz::Check(loaded == (config.load_status() == PolicyLoadStatus::kLoaded), "the answer and the status disagree");
  for (const auto& [name, policies] : config.policy_groups) {
    for (const auto& policy : policies) {
      for (HipsRule* rule : policy->CopyRules()) fuzz::Check(config.FindRuleStats(rule->id) != nullptr, "a rule without statistics");
    }
  }
  return 0;
}
