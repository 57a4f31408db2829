#include "engine/hips_client_mode.h"

#include "foundation/text/ascii_case.h"
#include "platform/libs/pinlow/kv_common_config.h"
#include "platform/win/registry.h"
#include "platform/win/vm_probes.h"

namespace {

constexpr std::uint32_t kConfiguredModeId = 30007;
constexpr std::int32_t kModeNormal = 1;
constexpr std::int32_t kModeStrict = 4;
constexpr win::DWORD kVirtualPcRequest = 1;

// The programs of other security and sandbox products whose presence turns on the strict mode;
// the list ends with an empty text.
constexpr const char16_t* kStrictModePrograms[] = {u"MalwareDefender.exe", u"SandboxieDcomLaunch.exe", u""};

bool KeyOpens(const char16_t* path, win::REGSAM access, win::HKEY* out) {
  return win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path, 0, access, out) == win::ERROR_SUCCESS;
}

}  // namespace

void HipsClientMode::ReadConfiguredMode() {
  if (!config) config = KVCommonConfig::Instance();
  if (!config) return;
  std::int32_t value = 0;
  config->GetConfigValue(kConfiguredModeId, &value, sizeof(value), 0);
  if (value == kModeNormal || value == kModeStrict) configured_mode = value;
}

int HipsClientMode::HasSpValue() {
  win::HKEY key = nullptr;
  if (!KeyOpens(u"SYSTEM\\CurrentControlSet\\Services\\ORVSysMon", win::KEY_ALL_ACCESS, &key)) return 0;
  const bool found = win::RegQueryValueExW(key, u"spvalue", nullptr, nullptr, nullptr, nullptr) == win::ERROR_SUCCESS;
  win::RegCloseKey(key);
  return found ? 1 : 0;
}

int HipsClientMode::DetectVirtualMachine() {
  // The local descriptor table selector: a guest's has both bytes set.
  const win::WORD selector = win::ReadLdtSelector();
  if ((selector & 0xFF) != 0 && (selector >> 8) != 0) return 1;
  win::DWORD answer = 0;
  if (win::CallVmwareBackdoor(win::kVmwareBackdoorMagic, win::kVmwareBackdoorGetVersion, win::kVmwareBackdoorPort,
                              &answer) &&
      answer == win::kVmwareBackdoorMagic) {
    return 1;
  }
  answer = 1;
  if (win::CallVirtualPcGuest(kVirtualPcRequest, &answer) && answer == 0) return 1;
  win::HKEY key = nullptr;
  if (KeyOpens(u"HARDWARE\\ACPI\\DSDT\\VBOX__", win::KEY_READ, &key)) {
    win::RegCloseKey(key);
    return 1;
  }
  return 0;
}

void HipsClientMode::Refresh() {
  ReadConfiguredMode();
  if (DetectVirtualMachine()) {
    mode.store(HasSpValue() ? kModeNormal : kModeStrict, std::memory_order_relaxed);
    flags |= kHipsClientModeVmDetected;
    return;
  }
  std::int32_t next = configured_mode == kModeStrict ? kModeStrict : kModeNormal;
  if (flags & kHipsClientModeVmDetected) next = kModeStrict;
  if (next != kModeNormal && HasSpValue()) next = kModeNormal;
  mode.store(next, std::memory_order_relaxed);
}

int HipsClientMode::CheckProcessName(const char16_t* name) {
  if (!name || !*name) return 0;
  for (const char16_t* program : kStrictModePrograms) {
    if (!*program) break;
    if (!KVStringUtils::AsciiEqualNoCase(name, program)) continue;
    // Stored once, so that no decision sees a passing 4 when "spvalue" holds the mode at 1.
    mode.store(HasSpValue() ? kModeNormal : kModeStrict, std::memory_order_relaxed);
    return 1;
  }
  return 0;
}
