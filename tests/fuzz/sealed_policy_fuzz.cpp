// A sealed main policy file through the whole road: Sealwick::Decrypt, the load, and ApplyPolicy
// on an engine. The first byte picks what the rest is: 0 a container file as it stands (the
// container's own checks), anything else the plain text that the input seals with the machine's
// key (the reader, the binding and the engine rules behind a valid seal).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/bulwark.h"
#include "platform/libs/sealwick/sealed_container.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/known_folders.h"
#include "policy/hips_policy_config.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::u16string PolicyPath() {
  const std::u16string folder = win::ProductProgramFolder() + u"antivirus";
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == u'\\') win::CreateDirectoryW(folder.substr(0, i).c_str(), nullptr);
  }
  return folder + u"\\HipsPolicyEx.dat";
}

void Put(const std::u16string& path, const std::vector<std::uint8_t>& bytes) {
  win::HANDLE h = win::CreateFileW(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  fuzz::Check(h != win::INVALID_HANDLE_VALUE, "the policy file cannot be written");
  win::DWORD written = 0;
  win::WriteFile(h, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr);
  win::CloseHandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TargetMachine();
  static const std::u16string path = PolicyPath();
  if (size == 0) return 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if (data[0] != 0) {
    std::vector<std::uint8_t> sealed;
    // A fixed nonce keeps every run of one input the same.
    sealwick::Nonce nonce{};
    fuzz::Check(sealwick::Seal(bytes, sealwick::DefaultKey(), nonce, &sealed), "sealing failed");
    bytes = std::move(sealed);
  }
  Put(path, bytes);

  CHipsPolicyConfig config;
  auto engine = std::make_unique<CBulwark>();
  engine->rule_list_settings_.startup_folder_retry_ms = 0;
  const int applied = ApplyPolicy(engine.get(), &config);
  fuzz::Check(applied == (config.load_status() == PolicyLoadStatus::kLoaded), "the answer and the status disagree");
  // The engine goes before the configuration that owns the policies it activated.
  engine.reset();
  return 0;
}
