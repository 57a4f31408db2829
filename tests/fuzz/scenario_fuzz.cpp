// The host's scenario reader on any script: LoadScenario on a folder whose script.jsonl is the
// input (beside a blank machine.json) reads it or names what is wrong, and never throws.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/scenario.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchFolder folder("bulwark-fuzz-scenario");
  static const bool made = (folder.Write("machine.json", "{}"), true);
  (void)made;
  folder.Write(host::kScriptFileName, fuzz::Bytes(data, size));
  host::Scenario scenario;
  std::string error;
  if (!host::LoadScenario(folder.path(), BULWARK_EXAMPLES_DIR, &scenario, &error)) {
    fuzz::Check(!error.empty(), "a refused scenario without a message");
  }
  return 0;
}
