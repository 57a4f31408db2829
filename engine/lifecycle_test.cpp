// The engine lifecycle: the exact order of Init, Start, Stop and UnInit, Start ending at each
// failing driver step, the OS facts, the sibling libraries with and without their exports, a
// second load in one process, and the drain of sink calls at Stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/bulwark.h"
#include "engine/hips_client_mode.h"
#include "engine/lifecycle_test_fakes.h"
#include "engine/process_log_library.h"
#include "foundation/log/log_file.h"
#include "foundation/log/logger.h"
#include "platform/libs/ostler/ostler.h"
#include "platform/libs/pinlow/kv_common_config.h"
#include "platform/libs/vellumry/vellumry.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/registry.h"
#include "platform/libs/tessel/path_helper.h"

namespace {

using lifecycle_test::CallLog;
using lifecycle_test::FailingDriverCalls;
using lifecycle_test::FakeDriverClient;

// Names reported through the lifecycle observer, compared entry by entry with the recorded log, so
// adding, dropping or moving a step in Init means changing this list too. It has no "client:"
// entries: the driver client is created during Init but first called from Start.
const CallLog kInitSteps = {
    "ReadSystemFlags",
    "StartDelayedMonitorSwitch",
    "HipsClientMode::Refresh",
    "CSysRedirect::Init",
    "CTroJanCache::Load",
    "ApplyPolicy",
    "RegisterRuleHandlers",
    "ICheckWorkThread::Init",
    "CUserPluginMgr::LoadPlugins",
    "LoadSiblingServices",
    "ExtensionHostServices",
    "CreateDriverMgr",
    "ProcessLogLibrary::Load",
    "CCacheManger::OpenFileInfoDb",
    "KVCommonConfig::Instance",
    "IHipsUserChoosePolicy::Reload",
    "TipsRecorder::Reset",
    "CHipsReplyMemory::Start",
    "CPostScanMgr::Start",
    "ResetCounters",
};

// Start on a 64-bit system: the filter-manager driver is installed on 32-bit systems only.
const CallLog kStartSteps64 = {
    "ISpecialPolicyDriverInterface::Init",
    "client:Init",
    "ISpecialPolicyDriverInterface::LoadDrivers",
    "client:LoadDriver",
    "ReplayPendingSwitches",
    "OpenKernelProtectDevice",
    "ISpecialPolicyDriverInterface::SetEventSink",
    "client:SetEventSink",
    "PushRulesToDriver",
    "CUserPluginMgr::InitDriverInterfaces",
    "ISpecialPolicyDriverInterface::StartEvents",
    "client:StartEvents",
    "EventsStarted",
};

// Stop on a 64-bit system: the driver file is refreshed on 32-bit systems only.
const CallLog kStopSteps64 = {
    "ISpecialPolicyDriverInterface::SetMonitorFlags",
    "client:SetMonitorFlags",
    "ISpecialPolicyDriverInterface::StopEvents",
    "client:StopEvents",
    "MarkRulesRemoved",
    "DrainSinkCalls",
    "ClearBindings",
    "ReleaseDriverMgr",
    "client:Uninit",
    "CCloudQueryContext::Stop",
    "ReleaseTrustInterface",
    "CModuleLoadMgr::Clear",
    "ClearCommonConfig",
    "ProcessLogLibrary::Unload",
};

// Holds for a machine without the kernel-protect device. When that device was opened, UnInit
// reports one more step at the end, "CloseKernelProtectDevice", which the device test checks on
// its own.
const CallLog kUnInitSteps = {
    "StopDelayedMonitorSwitch",
    "TipsRecorder::Clear",
    "CHipsReplyMemory::Stop",
    "CPostScanMgr::Stop",
    "ClearHitCounters",
    "ClearNotifyRecords",
    "CUserPluginMgr::UnloadPlugins",
    "FreeSiblingServices",
    "CTroJanCache::Unload",
    "CCacheManger::Close",
    "CAsynReportMgr::Stop",
};

// Changes what the fake machine's loader offers, so a case calls it before the Init that is meant
// to miss the export or library. Callers assert the result, which ends a case whose removal did
// not take effect.
bool RemoveOstlerExport(const char* name) { return win::RemoveModuleExport(u"Ostler.dll", name); }
bool RemoveOstlerLibrary() { return win::UnregisterModule(u"Ostler.dll"); }
bool RemoveVellumryLibrary() { return win::UnregisterModule(u"Vellumry.dll"); }

// References the machine's loader holds on a loaded module; 0 when it is not loaded.
int ModuleReferences(const char16_t* name) {
  // GetModuleHandleW takes no reference of its own, so asking for the count does not change it and
  // no matching release is needed.
  win::HMODULE module = win::GetModuleHandleW(name);
  return module ? win::CurrentMachine().modules().ReferenceCount(module) : 0;
}

// Keeps the order of the parts and of the entries inside each, since the result is compared with
// the log position by position.
CallLog Concat(std::initializer_list<CallLog> parts) {
  CallLog all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Matches a whole entry, not a prefix: "client:SetFeatureSwitch" would not find
// "client:SetFeatureSwitch 7016 0".
bool Contains(const CallLog& log, const std::string& entry) {
  return std::find(log.begin(), log.end(), entry) != log.end();
}

// A fresh machine with the sibling stand-ins registered, and a fresh engine whose driver
// manager holds one recording client under the kernel-protect key.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ostler::Register(*machine_);
    vellumry::Register(*machine_);
    ostler::Reset();
    vellumry::Reset();
    pinlow::ClearCalls();
    pinlow::SetRemovedForTest(false);
    // The protection mode fetches the configuration object on its first Refresh only.
    HipsClientMode::Instance()->config = nullptr;
    engine_ = std::make_unique<CBulwark>();
    engine_->SetLifecycleObserver(&Observe, this);
    engine_->SetDriverMgrFactory(&MakeDriverMgr, this);
  }

  // The failing driver calls are a local of the test body and are gone by now, so the engine's
  // pointer to them is cleared before the engine is destroyed. The engine goes here, while the
  // machine and the log still exist.
  void TearDown() override {
    engine_->SetLifecycleDriverCalls(nullptr);
    engine_.reset();
    pinlow::SetRemovedForTest(false);
  }

  // Call it before Init: Init reads the OS facts in its first step, and the driver manager factory
  // looks at the same bitness flag.
  void SetOs(bool is_64bit, win::DWORD major, win::DWORD minor, win::DWORD build) {
    machine_->os().is_64bit = is_64bit;
    machine_->os().major = major;
    machine_->os().minor = minor;
    machine_->os().build = build;
  }

  // Uses EXPECT, not ASSERT, so a failing phase does not keep the later ones from running and the
  // log still shows how far each got.
  void FullCycle() {
    EXPECT_EQ(engine_->Init(), 1);
    EXPECT_EQ(engine_->Start(), 1);
    EXPECT_EQ(engine_->Stop(), 1);
    EXPECT_EQ(engine_->UnInit(), 1);
  }

  // The engine takes a plain function and a context pointer, so the fixture travels as the
  // context. Steps land in the same log the fake client writes to, which is how the expected lists
  // can show "client:Init" directly after the manager call that leads to it.
  static void Observe(void* context, const char* step) {
    static_cast<LifecycleTest*>(context)->log_.push_back(step);
  }

  // Runs once for each manager the engine creates, so after a second Init client_ points to the
  // newest client. The StartEvents status is copied here; a test that changes start_events_status_
  // after Init has no effect on the client already made.
  static CDriverMgr* MakeDriverMgr(void* context) {
    auto* self = static_cast<LifecycleTest*>(context);
    self->client_ = new FakeDriverClient(&self->log_);
    self->client_->start_events_status = self->start_events_status_;
    return new CDriverMgr(self->machine_->os().is_64bit ? 2 : 1, {{1, self->client_}});
  }

  // Declared first and so destroyed last: members go in reverse order, which keeps the machine
  // alive for everything declared below it.
  win::ScopedMachine machine_;
  CallLog log_;
  std::unique_ptr<CBulwark> engine_;
  FakeDriverClient* client_ = nullptr;  // owned by the engine's driver manager
  // Status the fake client reports from StartEvents; with 0 Start runs to its end and returns 1.
  int start_events_status_ = 0;
};

TEST_F(LifecycleTest, RunsEveryStepInOrderOn32BitWindows) {
  SetOs(false, 6, 1, 7601);
  FullCycle();
  CallLog start = kStartSteps64;
  start.insert(start.begin(), "InstallFilterManagerDriver");
  CallLog stop = kStopSteps64;
  stop.push_back("RefreshFilterManagerDriverFile");
  EXPECT_EQ(log_, Concat({kInitSteps, start, stop, kUnInitSteps}));

  EXPECT_EQ(ostler::Calls(),
            (CallLog{"CreateHipsUserChoosePolicy", "CreateLogDataBaseInterface", "Open", "Reload",
                     "DeleteHipsUserChoosePolicy", "DeleteLogDataBaseInterface"}));
  EXPECT_EQ(vellumry::Calls(), (CallLog{"Init", "UnInit"}));
  // The protection mode's configured value, then the engine's own configuration object.
  EXPECT_EQ(pinlow::Calls(), (CallLog{"Instance", "GetConfigValue 30007", "Instance"}));
}

TEST_F(LifecycleTest, RunsEveryStepInOrderOn64BitWindows) {
  SetOs(true, 6, 1, 7601);
  FullCycle();
  EXPECT_EQ(log_, Concat({kInitSteps, kStartSteps64, kStopSteps64, kUnInitSteps}));
}

// With "EnableLogToFile" 1 the logger that UnInit stops is the file logger, so its log appears in
// the parent of the host executable's folder; Init opens "FileInfo.db" at its full size.
TEST_F(LifecycleTest, UnInitCreatesTheLogFileAndInitTheFileInformationDatabase) {
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"Software\\Kelmory\\Varnholt\\", 0, nullptr, 0,
                                 win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            win::ERROR_SUCCESS);
  const win::DWORD on = 1;
  win::RegSetValueExW(key, u"EnableLogToFile", 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&on), 4);
  win::RegCloseKey(key);
  const std::u16string data_folder = std::u16string(fshelper::PathHelper::GetAppDataFolder()) + u"Varnholt";
  for (std::size_t cut = data_folder.find(u'\\', 3); cut != std::u16string::npos;
       cut = data_folder.find(u'\\', cut + 1)) {
    win::CreateDirectoryW(data_folder.substr(0, cut).c_str(), nullptr);
  }
  win::CreateDirectoryW(data_folder.c_str(), nullptr);
  char16_t exe[win::MAX_PATH] = {};
  ASSERT_GT(win::GetModuleFileNameW(nullptr, exe, win::MAX_PATH), 0u);
  const std::u16string log = LogFile::LogPathFor(exe);
  ASSERT_FALSE(log.empty());
  ResetLoggerForTesting();

  ASSERT_EQ(engine_->Init(), 1);
  win::WIN32_FILE_ATTRIBUTE_DATA db{};
  ASSERT_TRUE(win::GetFileAttributesExW((data_folder + u"\\FileInfo.db").c_str(), win::GetFileExInfoStandard, &db));
  EXPECT_EQ(db.nFileSizeLow, 4292608u);
  EXPECT_EQ(win::GetFileAttributesW(log.c_str()), win::INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(engine_->Start(), 1);
  ASSERT_EQ(engine_->Stop(), 1);
  ASSERT_EQ(engine_->UnInit(), 1);
  EXPECT_NE(win::GetFileAttributesW(log.c_str()), win::INVALID_FILE_ATTRIBUTES);
  ResetLoggerForTesting();
}

// The record is added between Init and Start, so it passes through Start and Stop before UnInit
// has to drop it.
TEST_F(LifecycleTest, UnInitForgetsTheNotifyRecords) {
  ASSERT_EQ(engine_->Init(), 1);
  engine_->notify_records_.push_back(NotifyRecord{u"C:\\TOOLS\\EDITOR.EXE", 0, u"group"});
  ASSERT_EQ(engine_->Start(), 1);
  ASSERT_EQ(engine_->Stop(), 1);
  ASSERT_EQ(engine_->UnInit(), 1);
  EXPECT_TRUE(engine_->notify_records_.empty());
}

TEST_F(LifecycleTest, FlagsRecordProgress) {
  EXPECT_EQ(engine_->initialised_, 0);
  engine_->Init();
  EXPECT_EQ(engine_->initialised_, 1);
  EXPECT_EQ(engine_->driver_ready_, 0);
  // A manager exists as soon as Init returns, while driver_ready_ stays 0 until Start has loaded
  // the drivers. Code that needs a working driver must look at the flag, not at the pointer.
  ASSERT_NE(engine_->driver_mgr_, nullptr);
  ASSERT_NE(EngineCommonConfig(), nullptr);

  engine_->Start();
  EXPECT_EQ(engine_->driver_ready_, 1);
  EXPECT_EQ(engine_->events_started_, 1);
  // The engine is cast to the callback interface before comparing, because a base class pointer
  // may hold another address than the object it belongs to.
  EXPECT_EQ(client_->sink(), static_cast<IRKKPNOTIFYCALLBACK*>(engine_.get()));
  // No kernel-protect device exists on this machine: the handle stays null, Start goes on.
  EXPECT_EQ(engine_->kernel_device_, nullptr);

  // Sets all three flags by hand so that Stop has something to clear. The check below joins them
  // with OR, which gives 0 only when each of them is 0.
  engine_->monitor_flags_[0] = engine_->monitor_flags_[1] = engine_->monitor_flags_[2] = 1;
  engine_->Stop();
  EXPECT_EQ(engine_->initialised_, 0);
  EXPECT_EQ(engine_->driver_ready_, 0);
  EXPECT_EQ(engine_->driver_mgr_, nullptr);
  EXPECT_EQ(EngineCommonConfig(), nullptr);
  EXPECT_EQ(engine_->monitor_flags_[0] | engine_->monitor_flags_[1] | engine_->monitor_flags_[2],
            0u);
  // Set by Start and not cleared by Stop.
  EXPECT_EQ(engine_->events_started_, 1);
  engine_->UnInit();
}

TEST_F(LifecycleTest, OpensTheKernelProtectDeviceWhenItExistsAndClosesItAtUnInit) {
  win::FileOpenRequest seen;
  int opens = 0;
  // Stands in for the device: it records the open request, counts the opens and hands back a fresh
  // kernel object, so the engine gets a real handle that it must close.
  win::RegisterDeviceOpener(u"RKKSP", [&](const win::FileOpenRequest& request, win::DWORD*) {
    seen = request;
    ++opens;
    return std::make_shared<win::KernelObject>();
  });
  // Taken before Init, so the equal count after UnInit covers every handle the whole cycle opened,
  // not just the one for the device.
  const std::size_t handles_before = machine_->handles().OpenCount();
  engine_->Init();
  engine_->Start();
  // An ASSERT, since the request fields checked below mean nothing unless the opener ran.
  ASSERT_EQ(opens, 1);
  EXPECT_NE(engine_->kernel_device_, nullptr);
  EXPECT_EQ(seen.access, win::GENERIC_READ | win::GENERIC_WRITE);
  EXPECT_EQ(seen.share_mode, win::FILE_SHARE_READ);
  EXPECT_EQ(seen.disposition, win::OPEN_EXISTING);
  engine_->Stop();
  // Stop leaves the device open; UnInit closes it.
  EXPECT_NE(engine_->kernel_device_, nullptr);
  engine_->UnInit();
  EXPECT_EQ(engine_->kernel_device_, nullptr);
  EXPECT_EQ(log_.back(), "CloseKernelProtectDevice");
  EXPECT_EQ(machine_->handles().OpenCount(), handles_before);
  // The opener refers to locals of this test, so it is withdrawn before they go out of scope.
  win::RegisterDeviceOpener(u"RKKSP", nullptr);
}

struct StartFailure {
  // Becomes part of the test name, so it must be unique within the suite and use only letters,
  // digits and underscores. The same holds for the other case tables.
  const char* name;
  const char* failing_call;  // manager call that answers E_FAIL, or null
  int start_events_status;   // status the client writes at StartEvents
  const char* last_step;     // the last step Start runs
  // Turns 1 once LoadDrivers has succeeded, so a failure at a later step leaves it at 1 and Stop
  // then still sends the monitor flags.
  int driver_ready;
  bool client_dropped;       // the manager stopped calling the client that failed
};

class StartFailureTest : public LifecycleTest,
                         public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, EndsStartAndLeavesStopAndUnInitWhole) {
  const StartFailure& p = GetParam();
  SetOs(true, 6, 1, 7601);
  // Set before Init, because the factory copies it into the client while Init runs.
  start_events_status_ = p.start_events_status;
  FailingDriverCalls failing(engine_.get(), p.failing_call ? p.failing_call : "");
  engine_->SetLifecycleDriverCalls(&failing);

  ASSERT_EQ(engine_->Init(), 1);
  // Drops the Init steps, so the last entry checked below can only come from Start.
  log_.clear();
  EXPECT_EQ(engine_->Start(), 0);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back(), std::string(p.last_step)) << p.name;
  EXPECT_EQ(engine_->driver_ready_, p.driver_ready);
  // A failed Start undoes nothing by itself: the engine stays initialised and keeps its manager,
  // and Stop and UnInit do the cleaning up.
  EXPECT_EQ(engine_->events_started_, 0);
  EXPECT_EQ(engine_->initialised_, 1);
  ASSERT_NE(engine_->driver_mgr_, nullptr);

  log_.clear();
  EXPECT_EQ(engine_->Stop(), 1);
  EXPECT_EQ(engine_->UnInit(), 1);
  EXPECT_TRUE(Contains(log_, "ReleaseDriverMgr"));
  // A client the manager has dropped receives no more calls, not even Uninit, although the manager
  // itself is still released.
  EXPECT_EQ(Contains(log_, "client:Uninit"), !p.client_dropped);
  EXPECT_EQ(Contains(log_, "ISpecialPolicyDriverInterface::SetMonitorFlags"), p.driver_ready == 1);
  EXPECT_EQ(Contains(log_, "client:SetMonitorFlags"), p.driver_ready == 1 && !p.client_dropped);
  EXPECT_EQ(log_.back(), "CAsynReportMgr::Stop");
  EXPECT_EQ(engine_->driver_mgr_, nullptr);
  EXPECT_EQ(vellumry::Calls(), (CallLog{"Init", "UnInit"}));
  if (p.driver_ready == 0) {
    // No driver came up: the unload reaches the drivers only to stop events and uninitialise.
    CallLog client_calls;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(client_calls),
                 [](const std::string& entry) { return entry.rfind("client:", 0) == 0; });
    EXPECT_EQ(client_calls, (CallLog{"client:StopEvents", "client:Uninit"})) << p.name;
  }
}

// The rows follow the order of Start. For example, LoadDrivers failing ends the log at the manager
// call with driver_ready 0, and Stop then reaches the client with just StopEvents and Uninit.
// SetEventSink failing comes after the drivers are up, so driver_ready is 1 and Stop also sends
// SetMonitorFlags.
INSTANTIATE_TEST_SUITE_P(
    EachEndingStep, StartFailureTest,
    ::testing::Values(
        StartFailure{"Init", "Init", 0, "ISpecialPolicyDriverInterface::Init", 0, false},
        StartFailure{"LoadDrivers", "LoadDrivers", 0, "ISpecialPolicyDriverInterface::LoadDrivers",
                     0, false},
        StartFailure{"SetEventSink", "SetEventSink", 0,
                     "ISpecialPolicyDriverInterface::SetEventSink", 1, false},
        StartFailure{"StartEvents", "StartEvents", 0, "ISpecialPolicyDriverInterface::StartEvents",
                     1, false},
        // The client fails to start its event thread: the manager drops it and answers 1, and
        // only the status it wrote tells Start that event delivery does not run.
        StartFailure{"StartEventsStatus", nullptr, kDriverStatusThreadFailed, "client:StartEvents",
                     1, true}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

// The switches are stored with the higher id first, so finding 7016 ahead of 9916 shows that the
// replay goes by id and not by order of insertion. The emptied container keeps a later Start from
// sending them again.
TEST_F(LifecycleTest, ReplaysPendingSwitchesInAscendingIdOnce) {
  engine_->Init();
  engine_->pending_switches_[9916] = 1;
  engine_->pending_switches_[7016] = 0;
  engine_->Start();
  const auto first = std::find(log_.begin(), log_.end(), "client:SetFeatureSwitch 7016 0");
  const auto second = std::find(log_.begin(), log_.end(), "client:SetFeatureSwitch 9916 1");
  ASSERT_NE(first, log_.end());
  ASSERT_NE(second, log_.end());
  EXPECT_LT(first, second);
  EXPECT_TRUE(engine_->pending_switches_.empty());
  engine_->Stop();
  engine_->UnInit();
}

struct OsCase {
  const char* name;
  bool is_64bit;
  win::DWORD major, minor, build;
  bool version_fails;
  bool wow64_exported;
  int expect_64bit;
  int expect_windows8;
};

class SystemFlagsTest : public LifecycleTest, public ::testing::WithParamInterface<OsCase> {};

TEST_P(SystemFlagsTest, ReadsTheOsFacts) {
  const OsCase& c = GetParam();
  SetOs(c.is_64bit, c.major, c.minor, c.build);
  machine_->os().get_version_fails = c.version_fails;
  machine_->os().is_wow64_exported = c.wow64_exported;
  // Flags left from an earlier reading must not survive a new one.
  engine_->is_64bit_system_ = 1 - c.expect_64bit;
  // 1 minus the expected value presets the opposite: a case expecting 0 starts from 1. A reading
  // that merely left a flag alone, for instance when the version call fails, would be caught.
  engine_->is_windows8_ = 1 - c.expect_windows8;
  // Called directly, without Init. The result is 1 in every row, also when the version call fails
  // or the export is absent; those cases show only in the flags.
  EXPECT_EQ(engine_->ReadSystemFlags(), 1);
  EXPECT_EQ(engine_->is_64bit_system_, c.expect_64bit);
  EXPECT_EQ(engine_->is_windows8_, c.expect_windows8);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, SystemFlagsTest,
    ::testing::Values(OsCase{"Win7Sp1_32", false, 6, 1, 7601, false, true, 0, 0},
                      OsCase{"Win7Sp1_64", true, 6, 1, 7601, false, true, 1, 0},
                      OsCase{"Win8_9200", false, 6, 2, 9200, false, true, 0, 1},
                      OsCase{"Win8Preview_8102", true, 6, 2, 8102, false, true, 1, 1},
                      OsCase{"Win81_9600", true, 6, 3, 9600, false, true, 1, 0},
                      OsCase{"Win8OtherBuild", false, 6, 2, 9201, false, true, 0, 0},
                      OsCase{"VersionCallFails", false, 6, 2, 9200, true, true, 0, 0},
                      OsCase{"NoIsWow64Export", true, 6, 1, 7601, false, false, 0, 0}),
    [](const ::testing::TestParamInfo<OsCase>& info) { return info.param.name; });

// Which Ostler export a case removes, and what the engine then holds.
struct OstlerCase {
  const char* name;
  std::vector<const char*> removed;
  bool has_store;
  bool has_log;
  // True when the engine still holds the library after UnInit, which happens when the export that
  // deletes the log is absent, whether or not a log was ever created.
  bool library_kept_after_uninit;
};

class OstlerExportsTest : public LifecycleTest, public ::testing::WithParamInterface<OstlerCase> {};

TEST_P(OstlerExportsTest, HoldsWhatTheLibraryExports) {
  const OstlerCase& c = GetParam();
  for (const char* name : c.removed) {
    ASSERT_TRUE(RemoveOstlerExport(name)) << name;
  }
  engine_->Init();
  EXPECT_EQ(engine_->user_choices_ != nullptr, c.has_store);
  EXPECT_EQ(engine_->log_db_ != nullptr, c.has_log);
  // The plugins keep their own copy of the store pointer. It must equal the engine's, null
  // included, and is cleared at UnInit even when the library stays loaded.
  EXPECT_EQ(engine_->plugins_.user_choices, engine_->user_choices_);
  EXPECT_EQ(Contains(ostler::Calls(), "Open"), c.has_log);
  EXPECT_EQ(Contains(ostler::Calls(), "Reload"), c.has_store);
  engine_->Start();
  engine_->Stop();
  engine_->UnInit();
  EXPECT_EQ(engine_->ostler_ != nullptr, c.library_kept_after_uninit);
  if (!c.library_kept_after_uninit) {
    // A freed library leaves no pointer into it behind.
    EXPECT_EQ(engine_->user_choices_, nullptr);
    EXPECT_EQ(engine_->log_db_, nullptr);
  }
  EXPECT_EQ(engine_->plugins_.user_choices, nullptr);
}

// The exports are independent: without the log's create function the store still works, and the
// other way round. A missing delete function for the store does not keep the library loaded.
INSTANTIATE_TEST_SUITE_P(
    Exports, OstlerExportsTest,
    ::testing::Values(
        OstlerCase{"All", {}, true, true, false},
        OstlerCase{"NoCreateLog", {"CreateLogDataBaseInterface"}, true, false, false},
        OstlerCase{"NoCreateStore", {"CreateHipsUserChoosePolicy"}, false, true, false},
        OstlerCase{"NoDeleteStore", {"DeleteHipsUserChoosePolicy"}, true, true, false},
        // Freed only by the export that deletes the log: without it the library stays.
        OstlerCase{"NoDeleteLog", {"DeleteLogDataBaseInterface"}, true, true, true},
        OstlerCase{"NoLogExports",
                   {"CreateLogDataBaseInterface", "DeleteLogDataBaseInterface"},
                   true,
                   false,
                   true}),
    [](const ::testing::TestParamInfo<OstlerCase>& info) { return info.param.name; });

TEST_F(LifecycleTest, MissingSiblingLibrariesLeaveTheirServicesEmpty) {
  ASSERT_TRUE(RemoveOstlerLibrary());
  ASSERT_TRUE(RemoveVellumryLibrary());
  pinlow::SetRemovedForTest(true);
  FullCycle();
  EXPECT_EQ(engine_->ostler_, nullptr);
  EXPECT_EQ(engine_->user_choices_, nullptr);
  EXPECT_EQ(engine_->log_db_, nullptr);
  EXPECT_FALSE(ProcessLogLibrary::Instance().held());
  // The pointers above are null after an ordinary cycle as well. The empty call lists are what
  // show that neither library was ever entered.
  EXPECT_TRUE(vellumry::Calls().empty());
  EXPECT_TRUE(ostler::Calls().empty());
  // Init went on to the end, and so did Stop and UnInit.
  EXPECT_TRUE(Contains(log_, "ResetCounters"));
  EXPECT_EQ(log_.back(), "CAsynReportMgr::Stop");
}

TEST_F(LifecycleTest, SecondLoadInOneProcessBuildsTheSameEngine) {
  ASSERT_EQ(engine_->Init(), 1);
  // Sizes from the first load are the reference for the second, so the test does not depend on how
  // many rules and handlers the engine builds.
  const std::size_t rules = engine_->rule_list_.size();
  const bool no_bindings = engine_->bound_rules_.empty();
  const std::size_t handlers = engine_->handlers_.size();
  ASSERT_EQ(engine_->Start(), 1);
  ASSERT_EQ(engine_->Stop(), 1);
  ASSERT_EQ(engine_->UnInit(), 1);
  EXPECT_TRUE(engine_->handlers_.empty());

  // What the first load leaves behind: its rules, all marked removed by its Stop. Without the
  // clearing they would stay ahead of the new ones.
  auto stale = std::make_unique<EngineRule>();
  stale->id = 4242;
  {
    // Appending changes the rule list, so it takes the rule lock exclusively. The inner block
    // releases it before Init runs again on this thread.
    std::unique_lock<std::shared_mutex> lock(engine_->rule_lock_);
    engine_->rule_list_.Append(std::move(stale));
  }

  log_.clear();
  ostler::Reset();
  vellumry::Reset();
  ASSERT_EQ(engine_->Init(), 1);
  EXPECT_EQ(log_, kInitSteps);
  // If the second Init kept old rules, the planted one alone would make the size at least one
  // larger than before. The search for id 4242 below also rules out that it took the place of a
  // new rule.
  EXPECT_EQ(engine_->rule_list_.size(), rules);
  EXPECT_EQ(engine_->bound_rules_.empty(), no_bindings);
  EXPECT_EQ(engine_->handlers_.size(), handlers);
  EXPECT_TRUE(std::none_of(engine_->rule_list_.begin(), engine_->rule_list_.end(),
                           [](const auto& r) { return r->id == 4242; }));
  EXPECT_EQ(engine_->Start(), 1);
  EXPECT_EQ(engine_->Stop(), 1);
  EXPECT_EQ(engine_->UnInit(), 1);
  // The sibling libraries were loaded and released again.
  EXPECT_EQ(vellumry::Calls(), (CallLog{"Init", "UnInit"}));
  EXPECT_EQ(ostler::Calls(),
            (CallLog{"CreateHipsUserChoosePolicy", "CreateLogDataBaseInterface", "Open", "Reload",
                     "DeleteHipsUserChoosePolicy", "DeleteLogDataBaseInterface"}));
}

TEST_F(LifecycleTest, InitFreesTheProcessLogLibraryOfAnEarlierInit) {
  engine_->Init();
  ASSERT_TRUE(ProcessLogLibrary::Instance().held());
  // A second Init without Stop: the library of the first is freed before it is loaded again,
  // so exactly one reference is held afterwards.
  engine_->Init();
  // The two Init entries with no UnInit between them show that the second Init drops the old
  // reference without calling the library's UnInit. Stop then releases the one that is left, which
  // brings the count to 0.
  EXPECT_EQ(ModuleReferences(u"Vellumry.dll"), 1);
  EXPECT_EQ(vellumry::Calls(), (CallLog{"Init", "Init"}));
  engine_->Stop();
  engine_->UnInit();
  EXPECT_EQ(ModuleReferences(u"Vellumry.dll"), 0);
}

// A second Init without UnInit in between, with the library complete and without the export
// that deletes the log (the library then stays loaded and is used again).
struct ReinitCase {
  const char* name;
  const char* removed;  // export removed before the first Init, or null
  // Exact calls made by the second Init alone: the first load's objects are deleted, as far as the
  // exports allow, before new ones are created.
  CallLog second_init_calls;
  int references_after_uninit;
  int objects_left_after_uninit;  // decision logs the library cannot delete
};

class OstlerReinitTest : public LifecycleTest, public ::testing::WithParamInterface<ReinitCase> {};

TEST_P(OstlerReinitTest, InitAgainDeletesTheObjectsOfTheFirstAndHoldsOneReference) {
  const ReinitCase& c = GetParam();
  if (c.removed) {
    ASSERT_TRUE(RemoveOstlerExport(c.removed));
  }
  // Counts are compared with this base, so objects left alive by earlier tests do not matter.
  const int live_before = ostler::LiveObjects();
  engine_->Init();
  // One choice store and one decision log.
  EXPECT_EQ(ostler::LiveObjects(), live_before + 2);
  ostler::Reset();

  engine_->Init();
  EXPECT_EQ(ostler::Calls(), c.second_init_calls);
  EXPECT_EQ(ModuleReferences(u"Ostler.dll"), 1);
  ASSERT_NE(engine_->user_choices_, nullptr);
  ASSERT_NE(engine_->log_db_, nullptr);
  EXPECT_EQ(engine_->plugins_.user_choices, engine_->user_choices_);
  // The objects of the second load work.
  int answer = 2;
  // The result 0 means no stored choice matches; what counts here is that the new store answers at
  // all.
  EXPECT_EQ(engine_->user_choices_->FindChoice(u"C:\\a.exe", u"g", u"C:\\b", 1, &answer), 0);

  engine_->Start();
  engine_->Stop();
  engine_->UnInit();
  EXPECT_EQ(ModuleReferences(u"Ostler.dll"), c.references_after_uninit);
  EXPECT_EQ(ostler::LiveObjects(), live_before + c.objects_left_after_uninit);
}

// Without the log's delete export the first Init leaves 2 objects. The second deletes the store
// (1) and creates a store and a log (3), and UnInit deletes the store again, leaving 2 logs. The
// library keeps its single reference, because the second Init uses the loaded module instead of
// loading it once more.
INSTANTIATE_TEST_SUITE_P(
    Libraries, OstlerReinitTest,
    ::testing::Values(
        ReinitCase{"Complete",
                   nullptr,
                   {"DeleteHipsUserChoosePolicy", "DeleteLogDataBaseInterface",
                    "CreateHipsUserChoosePolicy", "CreateLogDataBaseInterface", "Open", "Reload"},
                   0,
                   0},
        ReinitCase{"NoDeleteLog",
                   "DeleteLogDataBaseInterface",
                   {"DeleteHipsUserChoosePolicy", "CreateHipsUserChoosePolicy",
                    "CreateLogDataBaseInterface", "Open", "Reload"},
                   1,
                   2}),
    [](const ::testing::TestParamInfo<ReinitCase>& info) { return info.param.name; });

TEST_F(LifecycleTest, UserChoicesSurviveARestartOfTheEngine) {
  engine_->Init();
  ASSERT_NE(engine_->user_choices_, nullptr);
  std::uint8_t record[user_choice::kSize] = {};
  const char subject[] = "C:\\Tools\\App.exe";
  const char group[] = "Registry.Run";
  const char object[] = "HKLM\\Software\\Run\\X";
  // sizeof of each array includes the terminating zero, so every text in the record is closed. The
  // rest of the record is zero from its initialiser.
  std::memcpy(record + user_choice::kOffSubject, subject, sizeof(subject));
  std::memcpy(record + user_choice::kOffGroup, group, sizeof(group));
  std::memcpy(record + user_choice::kOffObject, object, sizeof(object));
  record[user_choice::kOffPolicyValidType] = 3;
  record[user_choice::kOffAllow] = 0;
  EXPECT_NE(engine_->user_choices_->AddChoice(record), 0);
  engine_->Start();
  engine_->Stop();
  engine_->UnInit();

  // UnInit has deleted the store object, so anything found from here on was kept outside it and
  // read back by this Init.
  engine_->Init();
  ASSERT_NE(engine_->user_choices_, nullptr);
  int answer = 2;
  // The path is asked for in lower case although it was stored in mixed case: the subject is
  // matched without regard to case.
  EXPECT_NE(engine_->user_choices_->FindChoice(u"c:\\tools\\app.exe", u"Registry.Run",
                                               u"HKLM\\Software\\Run\\X", 3, &answer),
            0);
  EXPECT_EQ(answer, 1);  // stored block
  answer = 2;
  EXPECT_NE(engine_->user_choices_->FindGroupChoice(u"Registry.Run", u"C:\\Tools\\App.exe",
                                                    u"HKLM\\Software\\Run\\X", 0, 3, &answer),
            0);
  EXPECT_EQ(answer, 1);
  answer = 2;
  // The same rule is asked for with type 4 while 3 was stored. Nothing matches, the result is 0
  // and the answer keeps the 2 it was preset with, so callers must check the result before reading
  // the answer.
  EXPECT_EQ(engine_->user_choices_->FindChoice(u"C:\\Tools\\App.exe", u"Registry.Run",
                                               u"HKLM\\Software\\Run\\X", 4, &answer),
            0);
  EXPECT_EQ(answer, 2);
  engine_->Stop();
  engine_->UnInit();
}

TEST_F(LifecycleTest, StopWaitsForSinkCallsInFlightAndTurnsLaterOnesAway) {
  engine_->Init();
  engine_->Start();

  // Guards log_ and draining, which Stop's thread and this one both write.
  std::mutex mu;
  std::condition_variable cv;
  bool draining = false;
  struct Context {
    CallLog* log;
    std::mutex* mu;
    std::condition_variable* cv;
    bool* draining;
  } context{&log_, &mu, &cv, &draining};
  // Replaces the fixture's observer, which appends without a lock, before the second thread
  // starts. A lambda without captures converts to the plain function pointer the engine takes, so
  // its state goes through Context.
  engine_->SetLifecycleObserver(
      [](void* p, const char* step) {
        auto* c = static_cast<Context*>(p);
        std::lock_guard<std::mutex> lock(*c->mu);
        c->log->push_back(step);
        if (std::string(step) == "DrainSinkCalls") {
          *c->draining = true;
          c->cv->notify_all();
        }
      },
      &context);

  // Plays a driver callback that is still running when Stop begins.
  ASSERT_TRUE(engine_->EnterSinkCall());
  std::thread stopper([&] { engine_->Stop(); });
  {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate covers a notification sent before this thread starts waiting. The lock then
    // stays held while the loop below spins, so Stop must report no step between announcing the
    // drain and closing the sink: the observer would block on the mutex and neither thread would
    // go on.
    cv.wait(lock, [&] { return draining; });
    // The step is announced just before Stop closes the sink.
    while (engine_->sink_closed_.load() == 0) std::this_thread::yield();
    // Closed to new calls while the old one still runs.
    EXPECT_FALSE(engine_->EnterSinkCall());
    // Written while the call still counts as in flight. Had Stop not waited for it,
    // "ClearBindings" could come first in the log.
    log_.push_back("sink call left");
  }
  // Comes after the lock is released, because Stop goes on from here and its next reported step
  // needs that mutex.
  engine_->LeaveSinkCall();
  stopper.join();

  const auto left = std::find(log_.begin(), log_.end(), "sink call left");
  const auto cleared = std::find(log_.begin(), log_.end(), "ClearBindings");
  ASSERT_NE(left, log_.end());
  ASSERT_NE(cleared, log_.end());
  EXPECT_LT(left, cleared);
  // One call was accepted and left once. The refused one was never left, so 0 here also shows that
  // a refusal leaves nothing behind in the count.
  EXPECT_EQ(engine_->decisions_in_flight_.load(), 0);
  engine_->UnInit();

  // The next load takes calls again.
  engine_->Init();
  // Init alone reopens the sink; Start has not run in this load.
  EXPECT_TRUE(engine_->EnterSinkCall());
  engine_->LeaveSinkCall();
  engine_->Stop();
  engine_->UnInit();
}

TEST_F(LifecycleTest, DrainGivesUpAfterItsTimeOut) {
  // With one call held open on the same thread, the drain can end only by its time limit, so the
  // limit is cut to 1 ms.
  engine_->settings_.drain_timeout_ms = 1;
  engine_->Init();
  ASSERT_TRUE(engine_->EnterSinkCall());
  // 0 reports that calls were still in flight when the time ran out. The drain can be repeated:
  // once the call has left, the next one returns 1.
  EXPECT_EQ(engine_->DrainSinkCalls(), 0);
  engine_->LeaveSinkCall();
  EXPECT_EQ(engine_->DrainSinkCalls(), 1);
  engine_->Stop();
  engine_->UnInit();
}

TEST_F(LifecycleTest, ClientsUninitWithoutTheRegistryLockSoALateDecisionCanFinish) {
  // A decision that outlasts the drain runs on a library thread that the client's Uninit joins;
  // when it then needs the registry lock, Stop must not be holding it.
  engine_->settings_.drain_timeout_ms = 20;
  ASSERT_EQ(engine_->Init(), 1);
  ASSERT_EQ(engine_->Start(), 1);
  std::mutex mu;
  std::condition_variable cv;
  bool uninit_began = false;
  bool decision_done = false;
  bool finished_inside_uninit = false;
  ASSERT_TRUE(engine_->EnterSinkCall());
  std::thread decision([&] {
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return uninit_began; });
    }
    {
      CAutoLock registry(engine_->registry_lock_);
    }
    engine_->LeaveSinkCall();
    std::lock_guard<std::mutex> lock(mu);
    decision_done = true;
    cv.notify_all();
  });
  client_->on_uninit = [&] {
    std::unique_lock<std::mutex> lock(mu);
    uninit_began = true;
    cv.notify_all();
    // A generous wait: with the lock held across Uninit the decision never gets it here.
    finished_inside_uninit = cv.wait_for(lock, std::chrono::seconds(20), [&] { return decision_done; });
  };
  EXPECT_EQ(engine_->Stop(), 1);
  decision.join();
  EXPECT_TRUE(finished_inside_uninit);
  engine_->UnInit();
}

}  // namespace

namespace {

TEST_F(LifecycleTest, StartRegistersTheAutorunFilesOnlyWhileAutorunMonitoringIsOn) {
  win::HKEY run = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                                 nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &run, nullptr),
            win::ERROR_SUCCESS);
  const std::u16string value = u"C:\\Tools\\App.exe /min";
  ASSERT_EQ(win::RegSetValueExW(run, u"App", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                                static_cast<win::DWORD>((value.size() + 1) * 2)),
            win::ERROR_SUCCESS);
  win::RegCloseKey(run);
  FullCycle();
  EXPECT_FALSE(Contains(log_, "EnumAutorunFiles"));

  log_.clear();
  engine_->autorun_monitoring_ = 1;
  ASSERT_EQ(engine_->Init(), 1);
  ASSERT_EQ(engine_->Start(), 1);
  EXPECT_TRUE(Contains(log_, "EnumAutorunFiles"));
  ASSERT_EQ(client_->module_records.size(), 1u);
  EXPECT_EQ(client_->module_records[0].size(), 530u);
  EXPECT_EQ(client_->module_records[0][8], 'C');
  EXPECT_TRUE(Contains(log_, "client:SetModuleProtect 530 1"));
  EXPECT_EQ(engine_->Stop(), 1);
  EXPECT_EQ(engine_->UnInit(), 1);
}

TEST_F(LifecycleTest, ModuleRulesAreToldToTheDriversAndABadReloadKeepsThem) {
  ASSERT_EQ(engine_->Init(), 1);
  // A text that fails before any rule was loaded leaves the rules unloaded.
  EXPECT_EQ(engine_->LoadModuleProtect(u"<hips-dll-sec><library"), 0);
  EXPECT_EQ(engine_->LoadModuleProtect(nullptr), 0);
  EXPECT_FALSE(engine_->module_protect_.loaded());

  ASSERT_EQ(engine_->LoadModuleProtect(u"<hips-dll-sec><library id=\"3\" name=\"a.dll\"/>"
                                       u"<library id=\"4\" name=\"b.dll\"/></hips-dll-sec>"),
            1);
  EXPECT_TRUE(engine_->module_protect_.loaded());
  ASSERT_EQ(client_->module_records.size(), 2u);
  EXPECT_EQ(client_->module_records[1].size(), kModuleRecordSize);
  EXPECT_EQ(client_->module_records[1][0], 'b');
  EXPECT_EQ(client_->module_records[1][2048], 4);
  EXPECT_TRUE(Contains(log_, "client:SetModuleProtect 2052 0"));

  EXPECT_EQ(engine_->LoadModuleProtect(u"<other/>"), 0);
  EXPECT_TRUE(engine_->module_protect_.loaded());
  EXPECT_EQ(engine_->module_protect_.Rules()->size(), 2u);
  EXPECT_EQ(client_->module_records.size(), 2u);
  EXPECT_EQ(engine_->UnInit(), 1);
}

}  // namespace
