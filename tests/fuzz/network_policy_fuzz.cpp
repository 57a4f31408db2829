// The network policy file "HipsNetworkPolicy.dat" through the configuration's load
// (Sealwick::Decrypt, the UTF-8 text, the document reader with its OS filter and the expansion of
// trusted paths). The first byte picks what the rest is: 0 a container file as it stands,
// anything else the plain text sealed with the machine's key. A refused document appends nothing;
// a loaded one sorts each process item by its monitor type.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "policy/hips_policy_config.h"
#include "policy/network_policy.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/policy_file_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TargetMachine();
  if (!fuzz::WritePolicyFile(u"HipsNetworkPolicy.dat", data, size)) return 0;

  CHipsPolicyConfig config;
  NetworkPolicyLists lists;
  if (!config.LoadNetworkPolicy(&lists.monitored, &lists.urls, &lists.trusted)) {
    fuzz::Check(lists.monitored.empty() && lists.urls.empty() && lists.trusted.empty(),
                "a refused network policy appended items");
    return 0;
  }
  for (const NetProcessItem& item : lists.monitored) fuzz::Check(item.Monitor_Type != 0, "a trusted item monitored");
  for (const NetProcessItem& item : lists.trusted) {
    fuzz::Check(item.Monitor_Type == 0, "a monitored item trusted");
    for (const NetProcessCondition& condition : item.conditions) {
      for (const auto& [name, value] : condition.properties) {
        fuzz::Check(!value.empty(), "a condition keeps an empty property");
        fuzz::Check(name == u"FilePath" || name == u"FileDescription" || name == u"FileSign",
                    "a condition keeps a property it does not read");
      }
    }
  }
  return 0;
}
