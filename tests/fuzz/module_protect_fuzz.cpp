// The module-protection rules' reader on any text: ParseModuleLibraries reads the libraries of
// whatever document it is given (at most 16 condition words each), and each rule's driver record
// keeps its name terminated within 1024 units.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "policy/module_protect.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TargetMachine();
  std::vector<ModuleLibraryRule> rules;
  const bool loaded = ParseModuleLibraries(fuzz::Text(data, size), &rules);
  fuzz::Check(loaded || rules.empty(), "a refused text left rules");
  for (const ModuleLibraryRule& rule : rules) {
    fuzz::Check(rule.word_count <= ModuleLibraryRule::kMaxWords, "more than 16 condition words");
    const auto record = EncodeModuleRecord(rule);
    fuzz::Check(record[2046] == 0 && record[2047] == 0, "the record's name is not terminated");
    const std::uint32_t id = record[2048] | record[2049] << 8 | record[2050] << 16 |
                             static_cast<std::uint32_t>(record[2051]) << 24;
    fuzz::Check(id == static_cast<std::uint32_t>(rule.id), "the record's id");
  }
  return 0;
}
