// A sealed main policy file through the whole road: Sealwick::Decrypt, the load, and ApplyPolicy
// on an engine. The first byte picks what the rest is: 0 a container file as it stands (the
// container's own checks), anything else the plain text that the input seals with the machine's
// key (the reader, the binding and the engine rules behind a valid seal).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/bulwark.h"
#include "policy/hips_policy_config.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/policy_file_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TargetMachine();
  if (!fuzz::WritePolicyFile(u"HipsPolicyEx.dat", data, size)) return 0;

  CHipsPolicyConfig config;
  auto engine = std::make_unique<CBulwark>();
  engine->rule_list_settings_.startup_folder_retry_ms = 0;
  const int applied = ApplyPolicy(engine.get(), &config);
  fuzz::Check(applied == (config.load_status() == PolicyLoadStatus::kLoaded), "the answer and the status disagree");
  // The engine goes before the configuration that owns the policies it activated.
  engine.reset();
  return 0;
}
