// The control interface: creation and reference counting, and the operations that forward to
// the engine singleton and its driver manager.
#include "engine/rule_engine.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/feature_switches.h"
#include "engine/host_control.h"
#include "engine/lifecycle_test_fakes.h"
#include "engine/registries/network_cmd.h"
#include "platform/win/machine.h"
#include "scan/asyn_report_mgr.h"
#include "scan/cloud_manager.h"

namespace {

using lifecycle_test::CallLog;
using lifecycle_test::FakeDriverClient;

TEST(CreateRuleEngineTest, GivesIndependentObjectsWithCountOne) {
  EXPECT_EQ(CreateRuleEngine(0, nullptr), win::E_POINTER);

  IHipsRuleEngine* a = nullptr;
  IHipsRuleEngine* b = nullptr;
  ASSERT_EQ(CreateRuleEngine(0, &a), win::S_OK);
  ASSERT_EQ(CreateRuleEngine(123, &b), win::S_OK);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->AddRef(), 2u);
  EXPECT_EQ(a->Release(), 1u);
  // The count started at 1: the first Release deletes the object.
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
}

// The engine singleton on a fresh machine, with a driver manager holding one recording
// client installed for the test and removed afterwards.
class RuleEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = CBulwark::Instance();
    ASSERT_EQ(CreateRuleEngine(0, &rule_engine_), win::S_OK);
    for (auto& f : engine_->monitor_flags_) f = 0;
  }
  void TearDown() override {
    rule_engine_->Release();
    delete engine_->driver_mgr_;
    engine_->driver_mgr_ = nullptr;
  }
  void InstallDriverMgr() {
    client_ = new FakeDriverClient(&log_);
    engine_->driver_mgr_ = new CDriverMgr(1, {{1, client_}});
  }

  win::ScopedMachine machine_;
  CBulwark* engine_ = nullptr;
  IHipsRuleEngine* rule_engine_ = nullptr;
  CallLog log_;
  FakeDriverClient* client_ = nullptr;
};

TEST_F(RuleEngineTest, DriverOperationsFailWithoutADriverManager) {
  std::uint32_t state = 0;
  EXPECT_EQ(rule_engine_->QueryDriverState(&state), win::E_FAIL);
  EXPECT_EQ(rule_engine_->SetDriverState(1), win::E_FAIL);
  EXPECT_EQ(rule_engine_->SetMonitorSwitch(0, 1), win::E_FAIL);
}

// The sanitizer build catches a call that reaches the manager after Stop deleted it.
TEST_F(RuleEngineTest, DriverOperationsDuringStopNeverUseAFreedManager) {
  InstallDriverMgr();
  std::atomic<bool> running{true};
  std::atomic<int> rounds{0};
  std::thread caller([&] {
    while (running.load()) {
      std::uint32_t state = 0;
      rule_engine_->QueryDriverState(&state);
      rule_engine_->SetDriverState(2);
      rule_engine_->SetMonitorSwitch(1, 1);
      rounds.fetch_add(1);
    }
  });
  // Several Stops, each with the caller well under way, so that one lands inside a call.
  for (int stop = 0; stop < 10; ++stop) {
    if (stop > 0) {
      std::unique_lock<std::shared_mutex> guard(engine_->driver_mgr_guard_);
      InstallDriverMgr();
    }
    const int before = rounds.load();
    while (rounds.load() < before + 20) std::this_thread::yield();
    engine_->Stop();
  }
  const int at_stop = rounds.load();
  while (rounds.load() < at_stop + 20) std::this_thread::yield();  // and goes on after it
  running.store(false);
  caller.join();

  EXPECT_EQ(engine_->driver_mgr_, nullptr);
  std::uint32_t state = 0;
  EXPECT_EQ(rule_engine_->QueryDriverState(&state), win::E_FAIL);
  EXPECT_EQ(rule_engine_->SetDriverState(1), win::E_FAIL);
  EXPECT_EQ(rule_engine_->SetMonitorSwitch(0, 1), win::E_FAIL);
}

TEST_F(RuleEngineTest, ForwardsDriverStateToTheManager) {
  InstallDriverMgr();
  std::uint32_t state = 0;
  EXPECT_EQ(rule_engine_->QueryDriverState(&state), win::S_OK);
  EXPECT_EQ(state, 7u);
  EXPECT_EQ(rule_engine_->SetDriverState(3), win::S_OK);
  EXPECT_EQ(log_, (CallLog{"client:QueryDriverState", "client:SetDriverState"}));
  engine_->driver_status_ = 9;
  EXPECT_EQ(rule_engine_->GetDriverStatus(), 9);
  engine_->driver_status_ = 0;
}

TEST_F(RuleEngineTest, MonitorSwitchSelectorsNameFlagsZeroTwoOne) {
  InstallDriverMgr();
  struct Case {
    std::uint32_t selector;
    int flag;
  };
  for (const Case c : {Case{0, 0}, Case{1, 2}, Case{2, 1}}) {
    for (auto& f : engine_->monitor_flags_) f = 0;
    EXPECT_EQ(rule_engine_->SetMonitorSwitch(c.selector, 5), win::S_OK);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(engine_->monitor_flags_[i], i == c.flag ? 5u : 0u) << c.selector;
      EXPECT_EQ(client_->last_flags[i], i == c.flag ? 5u : 0u) << c.selector;
    }
  }
  log_.clear();
  EXPECT_EQ(rule_engine_->SetMonitorSwitch(3, 5), win::E_FAIL);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(engine_->monitor_flags_[0] | engine_->monitor_flags_[2], 0u);
  EXPECT_EQ(engine_->monitor_flags_[1], 5u);
}

TEST_F(RuleEngineTest, QuietOperationsAnswerTheirFixedValues) {
  EXPECT_EQ(rule_engine_->Reserved2(1), 0);
  EXPECT_EQ(rule_engine_->Reserved3(1), 0);
  // No user-choice store and no camera plug-in.
  ASSERT_EQ(engine_->user_choices_, nullptr);
  EXPECT_EQ(rule_engine_->ReloadUserChoices(), 0);
  EXPECT_EQ(rule_engine_->NotifyCameraDeviceChange(), 0);
  // Null texts are refused before they reach the engine.
  EXPECT_EQ(rule_engine_->DeactivatePolicy(nullptr), win::E_POINTER);
  EXPECT_EQ(rule_engine_->EnablePolicyGroup(nullptr), win::E_POINTER);
  EXPECT_EQ(rule_engine_->RegisterHandler(nullptr, nullptr, nullptr), win::E_POINTER);
  // A policy that cannot be activated is E_FAIL, whatever the reason.
  EXPECT_EQ(rule_engine_->ActivatePolicy(nullptr), win::E_FAIL);
}

TEST_F(RuleEngineTest, FeatureSwitchesThroughTheHostControl) {
  IHostControl* control = nullptr;
  ASSERT_EQ(rule_engine_->QueryHostControl(&control), win::S_OK);
  struct Case {
    std::uint32_t id, type;
    win::HRESULT hr;
    std::int32_t result;
    std::atomic<std::int32_t>* value;
    std::int32_t value_after;
  };
  CNetworkCmd* cmd = CNetworkCmd::Instance();
  const Case cases[] = {
      {8100, 1, win::S_OK, 1, &cmd->switch_8100, 1},
      {8100, 3, win::S_OK, 0, &cmd->switch_8100, 1},  // another type changes nothing
      {8100, 2, win::S_OK, 1, &cmd->switch_8100, 0},
      {8200, 1, win::S_OK, 1, &cmd->switch_8200, 1},
      {8400, 2, win::S_OK, 1, &cmd->switch_8400, 0},
      {8500, 1, win::S_OK, 1, &cmd->switch_8500, 1},
      {8600, 2, win::S_OK, 1, &cmd->switch_8600, 0},
      {4242, 1, win::E_INVALIDARG, -7, nullptr, 0},  // no such row: the result stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " type " << c.type);
    std::int32_t result = -7;
    EXPECT_EQ(control->ApplyFeatureSwitch(c.id, c.type, &result), c.hr);
    EXPECT_EQ(result, c.result);
    if (c.value) {
      EXPECT_EQ(c.value->load(), c.value_after);
    }
  }
  EXPECT_EQ(control->ApplyFeatureSwitch(8100, 1, nullptr), win::E_POINTER);
  // The second and third words through operation 6; the first word is the switch table's.
  EXPECT_EQ(control->SetFeatureWordBits(1, 0x4000020u, 1), win::S_OK);
  EXPECT_EQ(control->SetFeatureWordBits(2, 0x2u, 1), win::S_OK);
  EXPECT_EQ(control->SetFeatureWordBits(1, 0x20u, 0), win::S_OK);
  EXPECT_EQ(g_feature_switch_words[1].load(), 0x4000000u);
  EXPECT_EQ(g_feature_switch_words[2].load(), 0x2u);
  EXPECT_EQ(control->SetFeatureWordBits(0, 0x40u, 1), win::E_INVALIDARG);
  EXPECT_EQ(control->SetFeatureWordBits(3, 0x1u, 1), win::E_INVALIDARG);
  EXPECT_EQ(g_feature_switch_words[0].load(), 0u);
  for (auto& w : g_feature_switch_words) w.store(0);
  // The values keep their state for the process: back to the defaults.
  cmd->switch_8200.store(0);
  cmd->switch_8400.store(1);
  cmd->switch_8500.store(0);
  cmd->switch_8600.store(1);
  control->Release();
}

}  // namespace

namespace {

// A report observer that keeps the notes' texts.
class RecordingReportObserver final : public IReportObserver {
 public:
  void OnReport(const ReportNote& note) override {
    std::lock_guard<std::mutex> lock(mu);
    kinds.push_back(note.kind);
    subjects.emplace_back(note.subject_path);
    targets.emplace_back(note.target);
    module_counts.push_back(note.module_count);
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::int32_t> kinds;
  std::vector<std::u16string> subjects, targets;
  std::vector<std::size_t> module_counts;
};

TEST_F(RuleEngineTest, TheHostSeesEachHandledReport) {
  IHostControl* host = nullptr;
  ASSERT_EQ(rule_engine_->QueryHostControl(&host), win::S_OK);
  ASSERT_NE(host, nullptr);
  RecordingReportObserver observer;
  ASSERT_EQ(host->SetReportObserver(&observer), win::S_OK);
  CAsynReportMgr* reports = CAsynReportMgr::Instance();
  reports->Start();
  ASSERT_EQ(reports->AddPathReport(u"C:\\t.txt", nullptr, 99, 5, u"C:\\a.exe"), 1);
  {
    std::unique_lock<std::mutex> lock(observer.mu);
    ASSERT_TRUE(observer.cv.wait_for(lock, std::chrono::seconds(60), [&] { return !observer.kinds.empty(); }));
  }
  EXPECT_EQ(host->SetReportObserver(nullptr), win::S_OK);
  reports->Stop();
  host->Release();
  ASSERT_EQ(observer.kinds.size(), 1u);
  EXPECT_EQ(observer.kinds[0], CAsynReportMgr::kPathReport);
  EXPECT_EQ(observer.subjects[0], u"C:\\a.exe");
  EXPECT_EQ(observer.targets[0], u"C:\\t.txt");
  EXPECT_EQ(observer.module_counts[0], 0u);
}

}  // namespace

namespace {

// The host starts the cloud clients, which the product never does; the engine's Stop of its
// cloud-query context then stops them.
TEST_F(RuleEngineTest, TheHostStartsTheCloudClients) {
  IHostControl* host = nullptr;
  ASSERT_EQ(rule_engine_->QueryHostControl(&host), win::S_OK);
  EXPECT_EQ(host->StartCloudClients(nullptr), win::E_POINTER);
  EXPECT_FALSE(engine_->cloud_query_.started());
  const CloudManagerSettings settings;
  EXPECT_EQ(host->StartCloudClients(&settings), win::S_OK);
  EXPECT_TRUE(engine_->cloud_query_.started());
  EXPECT_TRUE(CCloudManager::Instance()->enabled());
  EXPECT_TRUE(CCloudDataBase::Instance()->enabled());
  engine_->cloud_query_.Stop();
  EXPECT_FALSE(engine_->cloud_query_.started());
  EXPECT_FALSE(CCloudManager::Instance()->alive());
  host->Release();
}

}  // namespace
