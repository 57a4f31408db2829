// The process-creation policy file "HipsProcessPolicy.dat" through the configuration's load
// (Sealwick::Decrypt, the UTF-8 text, the document reader). The first byte picks what the rest
// is: 0 a container file as it stands, anything else the plain text sealed with the machine's key.
// A loaded document reads the same from its text again, and a refused one appends nothing.
#include <cstddef>
#include <cstdint>

#include "policy/hips_policy_config.h"
#include "policy/process_create_rule.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/policy_file_writer.h"

namespace {

bool SameRules(const ProcessCreateRuleList& a, const ProcessCreateRuleList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].whitelist != b[i].whitelist ||
        a[i].conditions.size() != b[i].conditions.size()) {
      return false;
    }
    for (std::size_t c = 0; c < a[i].conditions.size(); ++c) {
      if (a[i].conditions[c].properties != b[i].conditions[c].properties) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TargetMachine();
  if (!fuzz::WritePolicyFile(u"HipsProcessPolicy.dat", data, size)) return 0;

  CHipsPolicyConfig config;
  ProcessCreateRuleList rules;
  const bool loaded = config.LoadProcessCreateRules(&rules);
  if (!loaded) {
    fuzz::Check(rules.empty(), "a refused process policy appended rules");
    return 0;
  }
  for (const ProcessCreateRule& rule : rules) {
    for (const ProcessCreateCondition& condition : rule.conditions) {
      for (const auto& [name, value] : condition.properties) {
        fuzz::Check(!value.empty(), "a condition keeps an empty property");
        bool known = false;
        for (const char16_t* property : kProcessConditionProperties) known = known || name == property;
        fuzz::Check(known, "a condition keeps a property it does not read");
      }
    }
  }
  ProcessCreateRuleList again;
  fuzz::Check(ParseProcessCreateRules(config.process_policy_text, &again) && SameRules(rules, again),
              "the same text reads otherwise");
  return 0;
}
