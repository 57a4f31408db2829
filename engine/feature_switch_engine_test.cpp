// The engine's kept switches: set before Start they take their bit at once and reach the drivers
// once, at Start, with their last value; set while Start runs none is lost; the network switch
// before Start; the DUZA switch's failure flag and Start's retry; the stub launch request as the
// file-system filter's device receives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/feature_switch_calls.h"
#include "engine/feature_switches.h"
#include "engine/lifecycle_test_fakes.h"
#include "engine/stub_launch_request.h"
#include "platform/kernel/dravik_control_device.h"
#include "platform/libs/orvfileflt/orvfileflt.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/stand_in_calls.h"

namespace {

using lifecycle_test::CallLog;
using lifecycle_test::FakeDriverClient;

class KeptSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& w : g_feature_switch_words) w.store(0);
    orvfileflt::Register(*machine_);
    orvfileflt::Reset();
    engine_ = std::make_unique<CBulwark>();
    engine_->SetLifecycleObserver(&Observe, this);
    engine_->SetDriverMgrFactory(&MakeDriverMgr, this);
  }
  void TearDown() override {
    engine_.reset();
    for (auto& w : g_feature_switch_words) w.store(0);
    orvfileflt::Reset();
  }

  // The lifecycle's steps, on the test's own thread (the client's calls go to log_ under the
  // client's lock, from any thread).
  static void Observe(void* context, const char* step) { static_cast<KeptSwitchTest*>(context)->steps_.push_back(step); }
  static CDriverMgr* MakeDriverMgr(void* context) {
    auto* self = static_cast<KeptSwitchTest*>(context);
    return new CDriverMgr(1, {{1, new FakeDriverClient(&self->log_)}});
  }

  // Read only while no other thread of the test runs.
  std::size_t Count(const std::string& entry) {
    return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), entry));
  }
  std::size_t ForwardedSwitches() {
    return static_cast<std::size_t>(std::count_if(
        log_.begin(), log_.end(), [](const std::string& s) { return s.rfind("client:SetFeatureSwitch ", 0) == 0; }));
  }
  void StopAndUnInit() {
    engine_->Stop();
    engine_->UnInit();
  }

  win::ScopedMachine machine_;
  CallLog log_;
  CallLog steps_;
  std::unique_ptr<CBulwark> engine_;
};

TEST_F(KeptSwitchTest, SetBeforeStartTakesItsBitAtOnceAndReachesTheDriversOnceAtStart) {
  EXPECT_EQ(engine_->SetFeatureSwitch(8886, 1), 1);
  EXPECT_TRUE(FeatureSwitchSet(0, kFileInfoCacheSwitchBit));
  EXPECT_EQ(engine_->pending_switches_, (std::map<std::uint32_t, int>{{8886, 1}}));
  EXPECT_EQ(ForwardedSwitches(), 0u);

  ASSERT_EQ(engine_->Init(), 1);
  ASSERT_EQ(engine_->Start(), 1);
  EXPECT_EQ(Count("client:SetFeatureSwitch 8886 1"), 1u);
  EXPECT_EQ(ForwardedSwitches(), 1u);
  EXPECT_TRUE(engine_->pending_switches_.empty());

  // Once the drivers are ready a switch goes to them at once.
  EXPECT_EQ(engine_->SetFeatureSwitch(8886, 2), 1);
  EXPECT_FALSE(FeatureSwitchSet(0, kFileInfoCacheSwitchBit));
  EXPECT_EQ(Count("client:SetFeatureSwitch 8886 0"), 1u);
  EXPECT_TRUE(engine_->pending_switches_.empty());
  StopAndUnInit();
}

TEST_F(KeptSwitchTest, OnThenOffBeforeStartReplaysOff) {
  EXPECT_EQ(engine_->SetFeatureSwitch(8700, 1), 1);
  EXPECT_EQ(engine_->SetFeatureSwitch(8700, 2), 1);
  EXPECT_EQ(g_feature_switch_words[0].load(), 0u);
  engine_->Init();
  engine_->Start();
  EXPECT_EQ(Count("client:SetFeatureSwitch 8700 0"), 1u);
  EXPECT_EQ(ForwardedSwitches(), 1u);
  StopAndUnInit();
}

TEST_F(KeptSwitchTest, OtherTypesChangeNothingAndBitTableIdsAreForwardedLikeAnyOther) {
  EXPECT_EQ(engine_->SetFeatureSwitch(8886, 3), 0);
  EXPECT_EQ(engine_->SetFeatureSwitch(8886, 0), 0);
  EXPECT_EQ(g_feature_switch_words[0].load(), 0u);
  EXPECT_TRUE(engine_->pending_switches_.empty());

  // Ids of the bit table without a row of the switch table, and an id of neither.
  struct Case {
    std::uint32_t id;
    std::uint32_t bit;
  } cases[] = {{8885, 1u << 5}, {9913, 1u << 7}, {9917, 1u << 11}, {4242, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(engine_->SetFeatureSwitch(c.id, 1), 1) << c.id;
    EXPECT_EQ(g_feature_switch_words[0].load() & c.bit, c.bit) << c.id;
  }
  EXPECT_EQ(g_feature_switch_words[0].load(), (1u << 5) | (1u << 7) | (1u << 11));
  engine_->Init();
  engine_->Start();
  for (const Case& c : cases) EXPECT_EQ(Count("client:SetFeatureSwitch " + std::to_string(c.id) + " 1"), 1u) << c.id;
  // In ascending id.
  EXPECT_LT(std::find(log_.begin(), log_.end(), "client:SetFeatureSwitch 4242 1"),
            std::find(log_.begin(), log_.end(), "client:SetFeatureSwitch 9917 1"));
  StopAndUnInit();
}

TEST_F(KeptSwitchTest, ReadyDriversWithoutAManagerRefuse) {
  engine_->driver_ready_ = 1;
  EXPECT_EQ(engine_->SetFeatureSwitch(8888, 1), 0);
  // The bit is the switch's own state: it is set whatever the drivers make of it.
  EXPECT_TRUE(FeatureSwitchSet(0, 1u));
  EXPECT_TRUE(engine_->pending_switches_.empty());
  engine_->driver_ready_ = 0;
}

TEST_F(KeptSwitchTest, SwitchesSetWhileStartRunsAreNeitherLostNorSentTwice) {
  constexpr int kThreads = 4;
  constexpr std::uint32_t kPerThread = 40;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    log_.clear();
    ASSERT_EQ(engine_->Init(), 1);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        for (std::uint32_t i = 0; i < kPerThread; ++i) engine_->SetFeatureSwitch(20000 + t * kPerThread + i, 1);
      });
    }
    go.store(true);
    ASSERT_EQ(engine_->Start(), 1);
    for (std::thread& th : threads) th.join();
    for (std::uint32_t id = 20000; id < 20000 + kThreads * kPerThread; ++id) {
      ASSERT_EQ(Count("client:SetFeatureSwitch " + std::to_string(id) + " 1"), 1u) << id;
    }
    EXPECT_TRUE(engine_->pending_switches_.empty());
    StopAndUnInit();
  }
}

TEST_F(KeptSwitchTest, NetworkSwitchBeforeStartIsRequestedAndOffWithdrawsIt) {
  EXPECT_EQ(engine_->SetNetworkMonitoring(true), 0);
  EXPECT_EQ(engine_->network_requested_early_, 1);
  EXPECT_EQ(engine_->SetNetworkMonitoring(false), 1);
  EXPECT_EQ(engine_->network_requested_early_, 0);
  EXPECT_EQ(engine_->network_switch_state_, 0);
  EXPECT_EQ(engine_->SetNetworkMonitoring(true), 0);
  engine_->Init();
  engine_->Start();
  EXPECT_EQ(engine_->events_started_, 1);
  // Network monitoring is not built: Start's attempt left it stopped, and so does a later on.
  EXPECT_EQ(engine_->network_started_, 0);
  EXPECT_EQ(engine_->SetNetworkMonitoring(true), 0);
  EXPECT_EQ(engine_->SetNetworkMonitoring(false), 1);
  EXPECT_EQ(engine_->network_switch_state_, 0);
  StopAndUnInit();
}

std::size_t Calls(win::Machine& m, const char* function) {
  return win::CountStandInCalls(m, "ORVFileFlt.dll", function);
}

// The DUZA switch's failure flag after one switch, by what the library does.
TEST_F(KeptSwitchTest, DuzaFailureFlagFollowsTheLastSwitch) {
  struct Case {
    const char* name;
    bool create_fails, enable_fails;
    std::uint32_t type;
    std::int32_t flag_before, flag_after;
    int answer;
  } cases[] = {
      {"on", false, false, 1, 1, 0, 1},
      {"on refused", false, true, 1, 0, 1, 1},
      {"on not made", true, false, 1, 0, 1, 1},
      // Off clears the flag whatever happens: a retry would switch on what was switched off.
      {"off", false, false, 2, 1, 0, 1},
      {"off refused", false, true, 2, 1, 0, 1},
      {"off not made", true, false, 2, 1, 0, 1},
      {"other type", false, false, 3, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvfileflt::Settings s;
    s.duza_create_fails = c.create_fails;
    s.duza_enable_fails = c.enable_fails;
    orvfileflt::SetSettings(s);
    engine_->duza_failed_.store(c.flag_before);
    EXPECT_EQ(SwitchDuzaInstance(c.type, &engine_->duza_failed_), c.answer);
    EXPECT_EQ(engine_->duza_failed_.load(), c.flag_after);
    EXPECT_EQ(orvfileflt::LiveDuzaObjects(), 0);
  }
  // Every object made was handed back, and nothing else.
  EXPECT_EQ(Calls(*machine_, "DUZADeleteInstance"), 4u);
  EXPECT_EQ(Calls(*machine_, "DUZACreateInstance"), 6u);

  // Without both exports nothing is made and the flag stays.
  ASSERT_TRUE(win::RemoveModuleExport(u"ORVFileFlt.dll", "DUZADeleteInstance"));
  orvfileflt::SetSettings({});
  engine_->duza_failed_.store(1);
  EXPECT_EQ(SwitchDuzaInstance(1, &engine_->duza_failed_), 1);
  EXPECT_EQ(engine_->duza_failed_.load(), 1);
  EXPECT_EQ(Calls(*machine_, "DUZACreateInstance"), 6u);
  engine_->duza_failed_.store(0);
}

TEST_F(KeptSwitchTest, DuzaFailureIsRetriedAtStartAndOnlyAMadeObjectIsDeleted) {
  orvfileflt::Settings refuse;
  refuse.duza_create_fails = true;
  orvfileflt::SetSettings(refuse);
  EXPECT_EQ(SwitchDuzaInstance(1, &engine_->duza_failed_), 1);
  EXPECT_EQ(engine_->duza_failed_.load(), 1);
  EXPECT_EQ(Calls(*machine_, "DUZACreateInstance"), 1u);
  EXPECT_EQ(Calls(*machine_, "DUZADeleteInstance"), 0u);  // nothing was made

  // The library works at the next Start: the switch is made again and the flag cleared.
  orvfileflt::SetSettings({});
  engine_->Init();
  engine_->Start();
  EXPECT_EQ(std::count(steps_.begin(), steps_.end(), "RetryDuzaSwitch"), 1);
  EXPECT_EQ(engine_->duza_failed_.load(), 0);
  const std::string on = "1";
  EXPECT_EQ(win::CountStandInCalls(*machine_, "ORVFileFlt.dll", "DUZA.SetEnabled", &on), 1u);
  EXPECT_EQ(Calls(*machine_, "DUZADeleteInstance"), 1u);
  EXPECT_EQ(orvfileflt::LiveDuzaObjects(), 0);
  StopAndUnInit();
}

TEST_F(KeptSwitchTest, FileFilterExportAnswersWhatTheLibraryAnswersAndFreesIt) {
  orvfileflt::Settings s;
  s.change_result = 7;
  orvfileflt::SetSettings(s);
  EXPECT_EQ(CallFileFilterExport("ZELChangeShareAccessFixer", 1), 7);
  EXPECT_EQ(win::GetModuleHandleW(u"ORVFileFlt.dll"), nullptr);  // loaded for the call only
  EXPECT_EQ(CallFileFilterExport("ZELNoSuchExport", 1), 0);
  ASSERT_TRUE(win::UnregisterModule(u"ORVFileFlt.dll"));
  EXPECT_EQ(CallFileFilterExport("ZELChangeShareAccessFixer", 1), 0);
  EXPECT_EQ(SwitchDuzaInstance(1, &engine_->duza_failed_), 1);  // no library: nothing to make
  EXPECT_EQ(engine_->duza_failed_.load(), 0);
}

// The stub launch request as the device receives it: byte for byte what the request builder
// makes, with CreateProcessW's address only on Windows XP.
TEST(StubLaunchSwitch, TheDeviceReceivesTheRequestByteForByte) {
  struct Case {
    const char* name;
    win::DWORD major, minor;
    bool create_process;
  } cases[] = {{"Windows 7", 6, 1, false}, {"Windows XP", 5, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win::ScopedMachine machine;
    machine->os().major = c.major;
    machine->os().minor = c.minor;
    auto device = simkernel::DravikControlDevice::Install(*machine);
    ASSERT_TRUE(SendStubLaunchRequest(true));
    ASSERT_TRUE(SendStubLaunchRequest(false));
    const auto told = device->Told();
    ASSERT_EQ(told.size(), 2u);
    std::uint32_t create_process = 0;
    if (c.create_process) {
      create_process = win::Address32(win::GetProcAddress(win::GetModuleHandleW(u"kernel32"), "CreateProcessW"));
      EXPECT_NE(create_process, 0u);
    }
    EXPECT_EQ(told[0].create_process, create_process);
    EXPECT_EQ(told[0].bytes, StubLaunchRequestOn(fshelper::PathHelper::GetAppFolder(), create_process));
    EXPECT_EQ(told[1].bytes, StubLaunchRequestOff());
  }
  // Without the device nothing can be sent.
  win::ScopedMachine bare;
  EXPECT_FALSE(SendStubLaunchRequest(true));
  EXPECT_FALSE(SendDravikControl(1));
}

}  // namespace
