// The system-kit switches and the delayed monitor switch: the calls into the two sibling
// libraries with every missing piece, the delay on each kind of system, switch 7016 during and
// after the delay, and an UnInit that comes before the delay ends.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "engine/bulwark.h"
#include "engine/delayed_monitor_switch.h"
#include "engine/file_mon_proxy.h"
#include "engine/sys_kit_switch.h"
#include "platform/libs/rozudodur/rozudodur.h"
#include "platform/libs/zudiroraziriv/zudiroraziriv.h"
#include "platform/win/machine.h"
#include "platform/win/machine_test_support.h"
#include "platform/win/modules.h"
#include "platform/win/stand_in_calls.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSysKit[] = "ZUDirOraZiriv.dll";
constexpr char kProxy[] = "ROZUDodur.dll";

struct Os {
  bool is_64bit;
  int minor;
  int build;
};
constexpr Os kWin7x86{false, 1, 7601};
constexpr Os kWin7x64{true, 1, 7601};

// A machine loaded from a profile of its own (the delay is a profile default), current for the
// test, with both stand-ins registered and reset.
class SysKitSwitchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    engine_.reset();
    if (machine_) win::SetCurrentMachine(previous_);
    machine_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // `delay_json`: the "monitor_switch_delay_ms" value as JSON text, or null for none.
  void Boot(Os os, const char* delay_json = nullptr) {
    std::string pattern = (fs::temp_directory_path() / "sys_kit_switch_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "machine.json")
        << "{\"os\": {\"major\": 6, \"minor\": " << os.minor << ", \"build\": " << os.build
        << ", \"is_64bit\": " << (os.is_64bit ? "true" : "false") << "}"
        << (delay_json ? std::string(", \"engine\": {\"monitor_switch_delay_ms\": ") + delay_json + "}" : "")
        << "}";
    std::string error;
    machine_ = win::Machine::Load(dir_, &error);
    ASSERT_TRUE(machine_) << error;
    previous_ = win::SetCurrentMachine(machine_.get());
    rozudodur::Register(*machine_);
    zudiroraziriv::Register(*machine_);
    rozudodur::Reset();
    zudiroraziriv::Reset();
    engine_ = std::make_unique<CBulwark>();
    engine_->ReadSystemFlags();
  }

  std::size_t Calls(const char* library, const char* function, const char* args = nullptr) {
    const std::string a = args ? args : "";
    return win::CountStandInCalls(*machine_, library, function, args ? &a : nullptr);
  }

  bool DelayOver() {
    CAutoLock lock(engine_->delayed_switch_.lock);
    return engine_->delayed_switch_.delay_over != 0;
  }

  // Waits (generously: the machine is shared) until the delay thread has ended the delay.
  bool WaitForDelayOver() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!DelayOver()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  fs::path dir_;
  std::unique_ptr<win::Machine> machine_;
  win::Machine* previous_ = nullptr;
  std::unique_ptr<CBulwark> engine_;
};

TEST_F(SysKitSwitchTest, SysKitExportAnswersItsResultAndZeroForEveryMissingPiece) {
  Boot(kWin7x64);
  EXPECT_EQ(CallSysKitProxy("RKFunctionEnable", 1), 1);
  EXPECT_EQ(Calls(kSysKit, "RKFunctionEnable", "1"), 1u);
  // The library stays loaded after the call.
  EXPECT_NE(win::GetModuleHandleW(u"ZUDirOraZiriv.dll"), nullptr);
  zudiroraziriv::SetFailing(true);
  EXPECT_EQ(CallSysKitProxy("RKOtherFunctionEnable", 0), 0);
  EXPECT_EQ(Calls(kSysKit, "RKOtherFunctionEnable", "0"), 1u);
  EXPECT_EQ(CallSysKitProxy("NoSuchExport", 1), 0);
  zudiroraziriv::SetFailing(false);
  // A removed registration: the loaded instance still answers until it is freed, so the library
  // is taken away before it was ever loaded on a fresh machine.
  TearDown();
  Boot(kWin7x64);
  ASSERT_TRUE(win::UnregisterModule(u"ZUDirOraZiriv.dll"));
  EXPECT_EQ(CallSysKitProxy("RKFunctionEnable", 1), 0);
  EXPECT_EQ(Calls(kSysKit, "RKFunctionEnable"), 0u);
}

TEST_F(SysKitSwitchTest, FileMonitorProxyIsConnectedSwitchedAndReleased) {
  Boot(kWin7x64);
  EXPECT_EQ(SwitchFileMonitorProxy(true), 1);
  EXPECT_EQ(rozudodur::MonitorState(), kFileMonitorOn);
  EXPECT_EQ(SwitchFileMonitorProxy(false), 1);
  EXPECT_EQ(rozudodur::MonitorState(), kFileMonitorOff);
  std::vector<std::string> seen;
  for (const win::StandInCall& c : win::StandInCalls(*machine_)) seen.push_back(c.function + "(" + c.args + ")");
  EXPECT_EQ(seen, (std::vector<std::string>{"DllGetFileMonProxy()", "Connect(0 0)", "SetMonitorState(1 0)",
                                            "Release()", "DllGetFileMonProxy()", "Connect(0 0)",
                                            "SetMonitorState(2 0)", "Release()"}));
  EXPECT_EQ(rozudodur::LiveProxies(), 0);
  EXPECT_NE(win::GetModuleHandleW(u"ROZUDodur.dll"), nullptr);
}

TEST_F(SysKitSwitchTest, FileMonitorProxyGivesZeroForEveryMissingOrFailingPiece) {
  struct Case {
    const char* what;
    rozudodur::Settings settings;
    bool remove_export, remove_library;
    std::size_t set_state_calls, releases;
  } cases[] = {
      {"no proxy object", {.refuse_proxy = true}, false, false, 0, 0},
      {"no file-monitor control", {.without_control = true}, false, false, 0, 0},
      {"connect fails", {.connect_fails = true}, false, false, 0, 1},
      {"switch fails", {.switch_fails = true}, false, false, 1, 1},
      {"no export", {}, true, false, 0, 0},
      {"no library", {}, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    Boot(kWin7x64);
    rozudodur::SetSettings(c.settings);
    if (c.remove_export) {
      ASSERT_TRUE(win::RemoveModuleExport(u"ROZUDodur.dll", "DllGetFileMonProxy"));
    }
    if (c.remove_library) {
      ASSERT_TRUE(win::UnregisterModule(u"ROZUDodur.dll"));
    }
    EXPECT_EQ(SwitchFileMonitorProxy(true), 0) << c.what;
    EXPECT_EQ(Calls(kProxy, "SetMonitorState"), c.set_state_calls) << c.what;
    EXPECT_EQ(Calls(kProxy, "Release"), c.releases) << c.what;
    EXPECT_EQ(rozudodur::LiveProxies(), 0) << c.what;
    EXPECT_EQ(rozudodur::MonitorState(), 0u) << c.what;
    TearDown();
  }
}

TEST_F(SysKitSwitchTest, DelayThreadRunsOnlyOn64BitWindowsOrWindows8) {
  struct Case {
    Os os;
    int started;
  } cases[] = {
      {kWin7x86, 0},
      {kWin7x64, 1},
      {{false, 2, 9200}, 1},  // Windows 8
      {{false, 2, 8102}, 1},
      {{false, 3, 9600}, 0},  // Windows 8.1
      {{true, 3, 9600}, 1},
  };
  for (const Case& c : cases) {
    Boot(c.os);
    const std::string what = "build " + std::to_string(c.os.build) + (c.os.is_64bit ? " 64-bit" : " 32-bit");
    EXPECT_EQ(engine_->StartDelayedMonitorSwitch(), c.started) << what;
    EXPECT_EQ(engine_->delayed_switch_.thread != nullptr, c.started == 1) << what;
    // Starting the delay switches the system-kit function off.
    EXPECT_EQ(Calls(kSysKit, "RKFunctionEnable", "0"), static_cast<std::size_t>(c.started)) << what;
    EXPECT_EQ(DelayOver(), c.started == 0) << what;
    EXPECT_EQ(engine_->StopDelayedMonitorSwitch(), c.started) << what;
    EXPECT_EQ(engine_->delayed_switch_.thread, nullptr) << what;
    EXPECT_EQ(engine_->delayed_switch_.stop_event, nullptr) << what;
    // Stopped before the delay ended: the proxy was never asked.
    EXPECT_EQ(Calls(kProxy, "DllGetFileMonProxy"), 0u) << what;
    TearDown();
  }
}

TEST_F(SysKitSwitchTest, SwitchesOn32BitWindows7DoNothing) {
  Boot(kWin7x86);
  for (std::uint32_t type : {1u, 2u, 3u}) {
    EXPECT_EQ(SwitchSysKitOn(engine_.get(), type), 0);
    EXPECT_EQ(SwitchSysKitOtherOn(engine_.get(), type), 0);
  }
  EXPECT_TRUE(win::StandInCalls(*machine_).empty());
}

TEST_F(SysKitSwitchTest, SwitchOnDuringTheDelayReachesTheProxyOnceWhenTheDelayEnds) {
  Boot(kWin7x64, "300");
  ASSERT_EQ(engine_->StartDelayedMonitorSwitch(), 1);
  EXPECT_EQ(SwitchSysKitOn(engine_.get(), 1), 1);
  EXPECT_EQ(Calls(kSysKit, "RKFunctionEnable", "1"), 1u);
  {
    // While the delay lasts only the requested state is kept (checked under the delay lock, so
    // a loaded machine that ended the delay already cannot make this fail).
    CAutoLock lock(engine_->delayed_switch_.lock);
    if (!engine_->delayed_switch_.delay_over) {
      EXPECT_EQ(Calls(kProxy, "DllGetFileMonProxy"), 0u);
    }
  }
  ASSERT_TRUE(WaitForDelayOver());
  EXPECT_EQ(engine_->StopDelayedMonitorSwitch(), 1);
  EXPECT_EQ(Calls(kProxy, "SetMonitorState"), 1u);
  EXPECT_EQ(Calls(kProxy, "SetMonitorState", "1 0"), 1u);
  EXPECT_EQ(rozudodur::MonitorState(), kFileMonitorOn);
}

TEST_F(SysKitSwitchTest, DelayEndsWithTheProxyOffWhenNothingOrAFailedSwitchAskedForIt) {
  for (bool failing_on : {false, true}) {
    Boot(kWin7x64, "50");
    ASSERT_EQ(engine_->StartDelayedMonitorSwitch(), 1);
    if (failing_on) {
      // The system kit refuses: switch 7016 answers 0, and the proxy is asked for off.
      zudiroraziriv::SetFailing(true);
      EXPECT_EQ(SwitchSysKitOn(engine_.get(), 1), 0);
    }
    ASSERT_TRUE(WaitForDelayOver());
    engine_->StopDelayedMonitorSwitch();
    EXPECT_EQ(Calls(kProxy, "SetMonitorState"), 1u) << failing_on;
    EXPECT_EQ(Calls(kProxy, "SetMonitorState", "2 0"), 1u) << failing_on;
    TearDown();
  }
}

TEST_F(SysKitSwitchTest, UnInitBeforeTheDelayEndsNeverSwitchesTheProxy) {
  Boot(kWin7x64);  // the default delay: a minute
  ASSERT_EQ(engine_->Init(), 1);
  EXPECT_EQ(SwitchSysKitOn(engine_.get(), 1), 1);
  EXPECT_EQ(engine_->Stop(), 1);
  EXPECT_EQ(engine_->UnInit(), 1);
  EXPECT_EQ(engine_->delayed_switch_.thread, nullptr);
  EXPECT_EQ(Calls(kSysKit, "RKFunctionEnable", "0"), 1u);
  EXPECT_EQ(Calls(kSysKit, "RKFunctionEnable", "1"), 1u);
  EXPECT_EQ(Calls(kProxy, "DllGetFileMonProxy"), 0u);
  // Nothing is left to stop.
  EXPECT_EQ(engine_->StopDelayedMonitorSwitch(), 0);
}

TEST_F(SysKitSwitchTest, AfterTheDelaySwitch7016ReachesTheProxyAtOnce) {
  Boot({false, 2, 9200}, "20");
  ASSERT_EQ(engine_->StartDelayedMonitorSwitch(), 1);
  ASSERT_TRUE(WaitForDelayOver());
  engine_->StopDelayedMonitorSwitch();
  ASSERT_EQ(Calls(kProxy, "SetMonitorState", "2 0"), 1u);
  EXPECT_EQ(SwitchSysKitOn(engine_.get(), 1), 1);
  EXPECT_EQ(Calls(kProxy, "SetMonitorState", "1 0"), 1u);
  EXPECT_EQ(SwitchSysKitOn(engine_.get(), 2), 1);
  EXPECT_EQ(Calls(kProxy, "SetMonitorState", "2 0"), 2u);
  // Off switches the function off after the proxy.
  const std::vector<win::StandInCall> calls = win::StandInCalls(*machine_);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().function, "RKFunctionEnable");
  EXPECT_EQ(calls.back().args, "0");
  // Another type does nothing.
  const std::size_t before = calls.size();
  EXPECT_EQ(SwitchSysKitOn(engine_.get(), 3), 0);
  EXPECT_EQ(win::StandInCalls(*machine_).size(), before);
}

TEST_F(SysKitSwitchTest, OtherFunctionSwitchCallsItsExportOn64BitWindows) {
  Boot(kWin7x64);
  EXPECT_EQ(SwitchSysKitOtherOn(engine_.get(), 1), 1);
  EXPECT_EQ(SwitchSysKitOtherOn(engine_.get(), 2), 1);
  EXPECT_EQ(SwitchSysKitOtherOn(engine_.get(), 3), 0);
  EXPECT_EQ(Calls(kSysKit, "RKOtherFunctionEnable", "1"), 1u);
  EXPECT_EQ(Calls(kSysKit, "RKOtherFunctionEnable", "0"), 1u);
  EXPECT_EQ(Calls(kSysKit, "RKOtherFunctionEnable"), 2u);
  ASSERT_TRUE(win::RemoveModuleExport(u"ZUDirOraZiriv.dll", "RKOtherFunctionEnable"));
  EXPECT_EQ(SwitchSysKitOtherOn(engine_.get(), 1), 0);
}

TEST_F(SysKitSwitchTest, TableHandlersActOnTheEngineSingleton) {
  Boot(kWin7x64);
  CBulwark* engine = CBulwark::Instance();
  engine->is_64bit_system_ = 1;  // no delay was started: it counts as over
  EXPECT_EQ(SwitchSysKitFunction(7016, 1), 1);
  EXPECT_EQ(SwitchSysKitOtherFunction(7017, 2), 1);
  engine->is_64bit_system_ = 0;
  EXPECT_EQ(SwitchSysKitFunction(7016, 1), 0);
  EXPECT_EQ(Calls(kSysKit, "RKFunctionEnable", "1"), 1u);
  EXPECT_EQ(Calls(kProxy, "SetMonitorState", "1 0"), 1u);
  EXPECT_EQ(Calls(kSysKit, "RKOtherFunctionEnable", "0"), 1u);
}

TEST(MonitorSwitchDelay, TheProfileShortensTheDelay) {
  struct Case {
    const char* engine_section;
    std::uint32_t delay_ms;
  } cases[] = {
      {nullptr, 60000},
      {R"({"monitor_switch_delay_ms": 200})", 200},
      {R"({"monitor_switch_delay_ms": 0})", 60000},
      {R"({"monitor_switch_delay_ms": -5})", 60000},
      {R"({"monitor_switch_delay_ms": "200"})", 60000},
      {R"({"monitor_switch_delay_ms": 4294967295})", 60000},
      {R"({"monitor_switch_delay_ms": 5000000000})", 60000},
      {R"([200])", 60000},
  };
  for (const Case& c : cases) {
    win_testing::EngineSectionMachine machine(c.engine_section);
    ASSERT_TRUE(machine.loaded()) << machine.error();
    EXPECT_EQ(MonitorSwitchDelayMs(), c.delay_ms) << (c.engine_section ? c.engine_section : "no section");
  }
}

}  // namespace
