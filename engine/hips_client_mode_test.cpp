// The protection mode: the configuration, the four probes and "spvalue" through Refresh, and
// the programs that switch the running engine to the strict mode.
#include "engine/hips_client_mode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/libs/pinlow/kv_common_config.h"
#include "platform/win/machine.h"
#include "platform/win/registry.h"
#include "platform/win/vm_probes.h"

namespace {

enum class Probe { kNone, kLdt, kBackdoor, kVirtualPc, kVirtualBox };

// The singleton as built, before any Refresh.
HipsClientMode* FreshMode() {
  HipsClientMode* mode = HipsClientMode::Instance();
  mode->mode.store(1);
  mode->configured_mode = 1;
  mode->flags = 0;
  mode->config = nullptr;
  return mode;
}

void SetConfiguredMode(std::uint32_t value) {
  ASSERT_EQ(win::SHSetValueW(win::HKEY_LOCAL_MACHINE, pinlow::kConfigKey, u"30007", win::REG_DWORD, &value,
                             sizeof(value)),
            win::ERROR_SUCCESS);
}

void SetSpValue() {
  const char16_t text[] = u"1";
  ASSERT_EQ(win::SHSetValueW(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\ORVSysMon", u"spvalue",
                             win::REG_SZ, text, sizeof(text)),
            win::ERROR_SUCCESS);
}

void MakeFire(Probe probe) {
  win::VmProbeInputs& in = win::CurrentMachine().os().vm_probes;
  switch (probe) {
    case Probe::kNone: break;
    case Probe::kLdt: in.ldt_selector = 0x0148; break;
    case Probe::kBackdoor: in.backdoor_answer = win::kVmwareBackdoorMagic; break;
    case Probe::kVirtualPc: in.virtual_pc_answer = 0; break;
    case Probe::kVirtualBox: {
      win::HKEY key = nullptr;
      ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"HARDWARE\\ACPI\\DSDT\\VBOX__", 0, nullptr, 0,
                                     win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                win::ERROR_SUCCESS);
      win::RegCloseKey(key);
      break;
    }
  }
}

TEST(HipsClientModeTest, RefreshOverConfigurationProbesAndSpValue) {
  const std::int32_t configs[] = {-1, 1, 4, 7};  // -1: no value
  const Probe probes[] = {Probe::kNone, Probe::kLdt, Probe::kBackdoor, Probe::kVirtualPc, Probe::kVirtualBox};
  for (std::int32_t config : configs) {
    for (Probe probe : probes) {
      for (bool sp : {false, true}) {
        SCOPED_TRACE("config " + std::to_string(config) + ", probe " + std::to_string(static_cast<int>(probe)) +
                     ", spvalue " + std::to_string(sp));
        win::ScopedMachine machine;
        HipsClientMode* mode = FreshMode();
        if (config >= 0) SetConfiguredMode(static_cast<std::uint32_t>(config));
        MakeFire(probe);
        if (sp) SetSpValue();
        mode->Refresh();
        const bool strict = probe != Probe::kNone || config == 4;
        EXPECT_EQ(mode->mode.load(), strict && !sp ? 4 : 1);
        EXPECT_EQ(mode->configured_mode, config == 1 || config == 4 ? config : 1);
        EXPECT_EQ(mode->flags & kHipsClientModeVmDetected, probe != Probe::kNone ? 1u : 0u);
      }
    }
  }
}

TEST(HipsClientModeTest, ProbesAfterTheOneThatFiresAreNotRun) {
  struct Case {
    Probe probe;
    int ldt, backdoor, virtual_pc;  // how often each probe is asked
  };
  const Case cases[] = {
      {Probe::kLdt, 1, 0, 0},
      {Probe::kBackdoor, 1, 1, 0},
      {Probe::kVirtualPc, 1, 1, 1},
      {Probe::kVirtualBox, 1, 1, 1},
      {Probe::kNone, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.probe));
    win::ScopedMachine machine;
    MakeFire(c.probe);
    EXPECT_EQ(FreshMode()->DetectVirtualMachine(), c.probe != Probe::kNone ? 1 : 0);
    const win::VmProbeCounts& counts = machine->vm_probe_counts();
    EXPECT_EQ(counts.ldt_selector.load(), c.ldt);
    EXPECT_EQ(counts.backdoor.load(), c.backdoor);
    EXPECT_EQ(counts.virtual_pc.load(), c.virtual_pc);
  }
}

TEST(HipsClientModeTest, ProbeAnswersThatDoNotFire) {
  struct Case {
    const char* name;
    win::WORD ldt;
    std::optional<win::DWORD> backdoor, virtual_pc;
  };
  const Case cases[] = {
      {"selector with only its low byte", 0x0048, {}, {}},
      {"selector with only its high byte", 0x4800, {}, {}},
      {"back door answering another value", 0, 0x1234u, {}},
      {"guest instruction answering non-zero", 0, {}, 1u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win::ScopedMachine machine;
    win::VmProbeInputs& in = machine->os().vm_probes;
    in.ldt_selector = c.ldt;
    in.backdoor_answer = c.backdoor;
    in.virtual_pc_answer = c.virtual_pc;
    EXPECT_EQ(FreshMode()->DetectVirtualMachine(), 0);
  }
}

TEST(HipsClientModeTest, ADetectedMachineKeepsTheStrictModeOnTheNextRefresh) {
  HipsClientMode* mode = nullptr;
  {
    win::ScopedMachine machine;
    mode = FreshMode();
    MakeFire(Probe::kBackdoor);
    mode->Refresh();
    EXPECT_EQ(mode->mode.load(), 4);
  }
  win::ScopedMachine clean;  // no probe fires any more, configuration 1
  SetConfiguredMode(1);
  mode->Refresh();
  EXPECT_EQ(mode->mode.load(), 4);
  SetSpValue();
  mode->Refresh();
  EXPECT_EQ(mode->mode.load(), 1);
}

TEST(HipsClientModeTest, CheckProcessName) {
  struct Case {
    const char16_t* name;
    bool sp;
    int result;
    std::int32_t mode_after;
  };
  const Case cases[] = {
      {u"sandboxiedcomlaunch.exe", false, 1, 4},
      {u"MALWAREDEFENDER.EXE", false, 1, 4},
      {u"SandboxieDcomLaunch.exe", true, 1, 1},
      {u"SandboxieDcomLaunch.ex", false, 0, 1},
      {u"SandboxieDcomLaunch.exe ", false, 0, 1},
      {u"notepad.exe", false, 0, 1},
      {u"", false, 0, 1},
      {nullptr, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) : "null");
    win::ScopedMachine machine;
    HipsClientMode* mode = FreshMode();
    SetConfiguredMode(1);
    if (c.sp) SetSpValue();
    EXPECT_EQ(mode->CheckProcessName(c.name), c.result);
    EXPECT_EQ(mode->mode.load(), c.mode_after);
  }
}

}  // namespace
