#include "platform/libs/orvfileflt/orvfileflt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "drivers/check_work_thread.h"
#include "platform/kernel/system_monitor_driver.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"

namespace {

using simkernel::FilterField;
using simkernel::FilterMessage;
using simkernel::Outcome;

using InitFn = void* (*)(orvfileflt::MessageCallback, void*, orvfileflt::StatusCallback);
using StateFn = int (*)(void*, std::uint32_t, std::uint32_t);
using DeInitFn = int (*)(void*);
using InstallFn = int (*)(const char16_t*, const char16_t*);

constexpr char16_t kService[] = u"ORVSysMonX64";
constexpr char16_t kImage[] = u"C:\\Program Files\\Varnholt\\1.0.0.1\\ORVSysMonX64.sys";

// What the callback does with each message, chosen by the message's id word (offset 16).
struct Behaviour {
  std::atomic<int> calls{0};
  std::atomic<std::uint32_t> hold_ms{0};  // a decision that takes its time, inside the bracket
  std::atomic<bool> leave_value{false};    // leave a heap value behind the out parameter
  std::mutex mu;
  orvfileflt::ResultRecord last_result;     // the result record of the last message, under mu
  orvfileflt::ResultRecord LastResult() {
    std::lock_guard<std::mutex> lock(mu);
    return last_result;
  }
};

std::uint32_t Callback(const void* message, void* context, void** out) {
  auto* b = static_cast<Behaviour*>(context);
  ++b->calls;
  if (out && *out) {
    std::lock_guard<std::mutex> lock(b->mu);
    b->last_result = *static_cast<const orvfileflt::ResultRecord*>(*out);
  }
  const auto* m = static_cast<const std::uint8_t*>(message);
  const std::uint32_t id = m[16] | m[17] << 8;
  ICheckWorkThreadEx2* wd = nullptr;
  CheckWorkThreadQueryInterFace(&wd);
  wd->BeginWork(1, &b, nullptr);
  if (b->hold_ms) std::this_thread::sleep_for(std::chrono::milliseconds(b->hold_ms.load()));
  wd->EndRequest(nullptr);
  if (b->leave_value) *out = std::calloc(1, 4);  // freed by the library
  return id == 1000 ? 1 : 0;
}

class FilterLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    orvfileflt::Reset();
    orvfileflt::Register(*machine_);
    // The engine's watchdog exports, as the host registers them.
    machine_->modules().Register(u"Bulwark.dll",
                                 {{"CheckWorkThreadQueryInterFace", win::ExportOf(&CheckWorkThreadQueryInterFace)}});
    engine_ = win::LoadLibraryW(u"Bulwark.dll");
    lib_ = win::LoadLibraryW(u"ORVFileFlt.dll");
    driver_ = simkernel::SystemMonitorDriver::Install(*machine_);
    init_ = reinterpret_cast<InitFn>(win::GetProcAddress(lib_, "ZELInit"));
    state_ = reinterpret_cast<StateFn>(win::GetProcAddress(lib_, "ZELSetFltState"));
    deinit_ = reinterpret_cast<DeInitFn>(win::GetProcAddress(lib_, "ZELDeInitFlt"));
    install_ = reinterpret_cast<InstallFn>(win::GetProcAddress(lib_, "ZELInstallDrv"));
  }
  void TearDown() override {
    CCheckWorkThread::Instance()->StopWatchdog();
    win::FreeLibrary(lib_);
    win::FreeLibrary(engine_);
    orvfileflt::Reset();
  }
  // Installed, connected and filtering.
  void* Open(Behaviour* b) {
    EXPECT_EQ(install_(kService, kImage), 1);
    void* h = init_(&Callback, b, nullptr);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(state_(h, 7, 7), 1);
    return h;
  }
  static FilterMessage File() {
    FilterMessage m;
    m.id = 1000;
    m.sender_pid = 42;
    m.field_area = simkernel::FilterFieldList({FilterField::Int(2), FilterField::Text(u"C:\\a.exe")});
    return m;
  }

  win::ScopedMachine machine_;
  win::HMODULE engine_ = nullptr;
  win::HMODULE lib_ = nullptr;
  std::shared_ptr<simkernel::SystemMonitorDriver> driver_;
  InitFn init_ = nullptr;
  StateFn state_ = nullptr;
  DeInitFn deinit_ = nullptr;
  InstallFn install_ = nullptr;
};

TEST_F(FilterLibrary, InitNeedsTheDriversPortAndMessagesWaitForFiltering) {
  Behaviour b;
  EXPECT_EQ(init_(&Callback, &b, nullptr), nullptr);  // driver not started: no port
  ASSERT_EQ(install_(kService, kImage), 1);
  EXPECT_TRUE(driver_->loaded());
  EXPECT_EQ(driver_->service_name(), "ORVSysMonX64");
  void* h = init_(&Callback, &b, nullptr);
  ASSERT_NE(h, nullptr);
  // Before state 7 the driver reports nothing.
  EXPECT_EQ(driver_->Submit(File()).get().outcome, Outcome::kNoChannel);
  ASSERT_EQ(state_(h, 7, 7), 1);
  const simkernel::Verdict v = driver_->Submit(File()).get();
  EXPECT_EQ(v.outcome, Outcome::kAnswered);
  EXPECT_EQ(v.verdict, 1u);
  EXPECT_EQ(deinit_(h), 1);
  EXPECT_EQ(driver_->ViolationCount(), 0u);
  EXPECT_EQ(orvfileflt::Calls().front(), "ZELInit");
}

TEST_F(FilterLibrary, ManySubmittersEachGetOneAnswer) {
  Behaviour b;
  b.leave_value = true;
  void* h = Open(&b);
  constexpr int kThreads = 6, kEach = 400;
  std::atomic<int> answered{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < kThreads; ++t) {
    submitters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        const simkernel::Verdict v = driver_->Submit(File()).get();
        if (v.outcome == Outcome::kAnswered && v.verdict == 1) ++answered;
      }
    });
  }
  for (auto& t : submitters) t.join();
  EXPECT_EQ(answered.load(), kThreads * kEach);
  EXPECT_EQ(b.calls.load(), kThreads * kEach);
  // A submitter has its answer as soon as the reply reaches the port, a moment before the
  // library counts it: the count is final once the message threads are joined.
  EXPECT_EQ(deinit_(h), 1);
  EXPECT_EQ(orvfileflt::MessagesReplied(), static_cast<std::uint64_t>(kThreads * kEach));
  EXPECT_EQ(driver_->ViolationCount(), 0u);
}

TEST_F(FilterLibrary, AMessageTheWatchdogAnsweredIsNotRepliedAgain) {
  WatchdogSettings s;
  s.pass_interval_ms = 5;
  CCheckWorkThread::Instance()->set_settings(s);
  ASSERT_TRUE(CCheckWorkThread::Instance()->StartWatchdog(nullptr, 100));
  Behaviour b;
  b.hold_ms = 600;
  void* h = Open(&b);
  const simkernel::Verdict v = driver_->Submit(File()).get();
  EXPECT_EQ(v.outcome, Outcome::kAnswered);
  EXPECT_EQ(v.verdict, 0u);  // the watchdog's prefilled answer, not the decision's block
  EXPECT_EQ(deinit_(h), 1);  // waits for the decision still under way
  EXPECT_EQ(orvfileflt::RepliesLeftToWatchdog(), 1u);
  EXPECT_EQ(orvfileflt::MessagesReplied(), 0u);
  EXPECT_EQ(driver_->ViolationCount(), 0u);
}

TEST_F(FilterLibrary, FaultsRefuseInitOrFailTheInstall) {
  Behaviour b;
  orvfileflt::Settings s;
  s.install_fails = true;
  orvfileflt::SetSettings(s);
  EXPECT_EQ(install_(kService, kImage), 0);
  s = {};
  s.install_throws = true;
  orvfileflt::SetSettings(s);
  EXPECT_THROW(install_(kService, kImage), std::runtime_error);
  s = {};
  orvfileflt::SetSettings(s);
  ASSERT_EQ(install_(kService, kImage), 1);
  s.refuse_init = true;
  orvfileflt::SetSettings(s);
  EXPECT_EQ(init_(&Callback, &b, nullptr), nullptr);
  EXPECT_EQ(deinit_(nullptr), 0);
}

TEST_F(FilterLibrary, AModuleLoadFillsTheResultRecordAndModuleRecordsReachTheDriver) {
  Behaviour b;
  void* h = Open(&b);
  FilterMessage load = File();
  load.module_load = simkernel::FilterModuleLoad{5, 4096, 3};
  ASSERT_EQ(driver_->Submit(load).get().outcome, Outcome::kAnswered);
  EXPECT_EQ(b.LastResult().rule_id, 5u);
  EXPECT_EQ(b.LastResult().size_value, 4096u);
  EXPECT_EQ(b.LastResult().attribute_value, 3u);
  EXPECT_EQ(b.LastResult().file_kind, 0u);
  // A file message without one, and another message id with one, leave the record zero.
  ASSERT_EQ(driver_->Submit(File()).get().outcome, Outcome::kAnswered);
  EXPECT_EQ(b.LastResult().rule_id, 0u);
  FilterMessage process = load;
  process.id = 3000;
  ASSERT_EQ(driver_->Submit(process).get().outcome, Outcome::kAnswered);
  EXPECT_EQ(b.LastResult().size_value, 0u);

  using ModuleFn = int (*)(void*, const void*, std::uint32_t, std::uint32_t);
  auto set_module = reinterpret_cast<ModuleFn>(win::GetProcAddress(lib_, "ZELSetModuleOrDyncProtect"));
  std::uint8_t record[2052] = {};
  const std::u16string name = u"evil.dll";
  for (std::size_t i = 0; i < name.size(); ++i) record[2 * i] = static_cast<std::uint8_t>(name[i]);
  record[2048] = 5;
  EXPECT_EQ(set_module(h, record, sizeof(record), 0), 1);
  EXPECT_EQ(set_module(h, record, 530, 0), 0);  // a kind-0 record of the wrong size is refused
  const auto records = driver_->pushes().ModuleRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, 0u);
  EXPECT_EQ(records[0].name, name);
  EXPECT_EQ(records[0].id, 5u);
  EXPECT_EQ(deinit_(h), 1);
}

}  // namespace
