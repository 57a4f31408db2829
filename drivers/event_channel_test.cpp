#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "drivers/check_work_thread.h"
#include "drivers/kernel_protect_ioctl.h"
#include "drivers/kernel_sink_test_support.h"
#include "drivers/rkkplib.h"
#include "engine/hips_event.h"
#include "engine/process_log_library.h"
#include "foundation/codec/rkksp_request.h"
#include "platform/kernel/kernel_protect_driver.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/threads.h"

namespace {

using simkernel::KernelProtectDriver;
using simkernel::Outcome;
using simkernel::RequestField;
using simkernel::Verdict;

// The engine's sink as the channel sees it: records each call, answers with `verdict` (or fails
// with `result`), and can hold every caller at a gate until the test opens it.
class FakeSink final : public driver_testing::KernelEventsSink {
 public:
  struct Call {
    int op;
    std::uint32_t kind;
    std::uint32_t id1;
    std::uint32_t exit_pid;
    std::uint32_t thread;  // the worker that called the sink
  };

  win::HRESULT OnProcessExit(const std::uint32_t* pid, std::uint32_t) override {
    return Enter(0, nullptr, nullptr, pid ? *pid : 0xFFFFFFFFu);
  }
  win::HRESULT OnKernelProcessEvent(const RkkspRequest* r, std::uint32_t, int* v) override { return Enter(1, r, v, 0); }
  win::HRESULT OnKernelRegistryEvent(const RkkspRequest* r, int* v) override { return Enter(2, r, v, 0); }
  win::HRESULT OnKernelFileEvent(const RkkspRequest* r, int* v) override { return Enter(3, r, v, 0); }
  win::HRESULT OnKernelEventType1(const RkkspRequest* r, int* v) override { return Enter(4, r, v, 0); }
  win::HRESULT OnKernelProcessAccessEvent(const RkkspRequest* r, int* v) override { return Enter(5, r, v, 0); }

  // Affects callers that reach the gate from now on; one that has already passed it still returns
  // its verdict.
  void Close() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Counts entries since the sink was made, not callers held at this moment. Since Enter records a
  // call before it waits at the gate, this returns while those callers are still held.
  void WaitEntered(std::size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return calls_.size() >= n; });
  }
  // Returns a copy made under the lock, because workers may append to the list while the test
  // reads it.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }

  // Both values are read after the gate, so a value set while a caller is held still decides that
  // caller's answer.
  std::atomic<int> verdict{1};
  std::atomic<win::HRESULT> result{win::S_OK};

 private:
  win::HRESULT Enter(int op, const RkkspRequest* r, int* v, std::uint32_t pid) {
    std::unique_lock<std::mutex> l(mu_);
    calls_.push_back({op, r ? r->kind() : 4u, r ? r->id1() : 0u, pid, win::GetCurrentThreadId()});
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
    if (v) *v = verdict.load();
    return result.load();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  std::vector<Call> calls_;
};

// The atomic counters can be polled without a lock. The finished and replies counts change
// together under the mutex, so a test that has waited for n finished jobs also sees the replies of
// those jobs.
class CountingObservers final : public PoolObserver, public KernelChannelObserver {
 public:
  void OnOneShotWorkerStarted() override { ++one_shots; }
  void OnJobGivenUp() override { ++given_up; }
  // Adds the number of workers reaped, so the total counts workers and not reaping passes.
  void OnWorkersReaped(std::size_t n) override { reaped += static_cast<int>(n); }
  void OnJobFinished(std::uint32_t, win::HRESULT, bool replied) override {
    std::lock_guard<std::mutex> l(mu);
    ++finished;
    replies += replied ? 1 : 0;
    cv.notify_all();
  }
  void OnDefaultReply(bool sent) override { default_replies += sent ? 1 : 0; }
  void WaitFinished(int n) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return finished >= n; });
  }

  std::atomic<int> one_shots{0}, given_up{0}, reaped{0}, default_replies{0};
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  int replies = 0;
};

// A set of fields with which a kind 3 request decodes and reaches the sink's file operation.
std::vector<RequestField> FileFields() {
  return {RequestField::U32(0, 1200), RequestField::Text(4, u"C:\\a.exe"), RequestField::Text(9, u"C:\\f.txt"),
          RequestField::Text(12, u"")};
}

// Holds the simulated machine, the driver, the sink and the client under test. The client uses the
// sink, the watchdog and the observers by pointer, so it is released in TearDown, before these
// members are destroyed.
class EventChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = KernelProtectDriver::Install(*machine_);
    WatchdogSettings ws;
    // The short intervals here and below let hand-off, helper and reaping paths run within
    // milliseconds.
    ws.pass_interval_ms = 5;
    wd_.set_settings(ws);
    settings_.watchdog = &wd_;
    settings_.pool.handoff_wait_ms = 20;
    settings_.pool.after_extra_wait_ms = 20;
    settings_.pool.idle_reap_ms = 50;
    settings_.pool_observer = &observers_;
    settings_.channel_observer = &observers_;
  }
  void TearDown() override {
    // The gate opens before the release: ending the channel waits for workers, and one still held
    // in the sink would never finish.
    sink_.Open();
    if (client_) client_->Release();
  }
  // Brings the client up in the order the channel needs: the sink is set before StartEvents, which
  // refuses to run without one.
  RKKPLIB& Start(int expected_status = 0) {
    client_ = new RKKPLIB(1, settings_);
    client_->Init(0);
    int status = 0;
    EXPECT_EQ(client_->LoadDriver(&status), win::S_OK);
    client_->SetEventSink(&sink_, &status);
    EXPECT_EQ(client_->StartEvents(&status), expected_status == 0 ? win::S_OK : win::E_FAIL);
    EXPECT_EQ(status, expected_status);
    // The channel is open once the driver holds the semaphore and the long-lived workers have
    // announced themselves.
    if (client_->driver_version() >= 3) {
      // StartEvents returns once the thread is created, while the semaphore and the workers are
      // set up on that thread afterwards. Without this wait a request could be submitted before
      // the channel is open.
      while (!driver_->channel_open() || driver_->ActiveWorkers().size() < settings_.pool.initial_workers) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return *client_;
  }
  simkernel::VerdictFuture Submit(std::uint32_t kind, std::vector<RequestField> fields, bool wants = true,
                              std::uint32_t operation = 1) {
    return driver_->Submit(kind, operation, fields, wants, 0x4444, 0x3333);
  }

  // Declared first and therefore destroyed last, after the members that were set up on this
  // machine.
  win::ScopedMachine machine_;
  std::shared_ptr<KernelProtectDriver> driver_;
  CCheckWorkThread wd_;
  FakeSink sink_;
  CountingObservers observers_;
  KernelProtectSettings settings_;
  RKKPLIB* client_ = nullptr;
};

TEST_F(EventChannelTest, EachKindReachesItsSinkOperationAndIsAnsweredWithTheVerdict) {
  Start();
  struct Case {
    std::uint32_t kind;
    std::vector<RequestField> fields;
    int op;
  };
  // The last number is the operation that the sink records, which need not equal the kind: kind 1
  // arrives as operation 4, and kind 4 as operation 0.
  const std::vector<Case> cases = {
      {0, {RequestField::U32(0, 1), RequestField::Text(4, u"C:\\p.exe"), RequestField::U32(1, 2), RequestField::Text(5, u"C:\\t.exe")}, 1},
      {1, {RequestField::U32(1, 2), RequestField::Text(4, u"C:\\p.exe"), RequestField::Text(3, u"C:\\x")}, 4},
      {2, {RequestField::U32(0, 1), RequestField::Text(4, u"C:\\p.exe"), RequestField::Text(6, u"\\REGISTRY\\MACHINE\\S"),
           RequestField::Text(7, u"v"), RequestField::Text(8, u"d")}, 2},
      {3, FileFields(), 3},
      {4, {RequestField::U32(2, 777)}, 0},
      {5, {RequestField::U32(0, 1), RequestField::Text(4, u"C:\\p.exe"), RequestField::Text(11, u"C:\\t.exe"),
           RequestField::Text(12, u"")}, 5},
  };
  sink_.verdict = 1;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Waiting for each verdict before the next submission keeps the calls in order, so entry i of
    // the sink's list belongs to case i.
    const Verdict v = Submit(cases[i].kind, cases[i].fields).get();
    EXPECT_EQ(v.outcome, Outcome::kAnswered) << "kind " << cases[i].kind;
    // Process exit has no verdict slot: its reply says allow.
    EXPECT_EQ(v.verdict, cases[i].kind == 4 ? 0u : 1u) << "kind " << cases[i].kind;
    ASSERT_EQ(sink_.calls().size(), i + 1);
    EXPECT_EQ(sink_.calls()[i].op, cases[i].op);
  }
  EXPECT_EQ(sink_.calls()[4].exit_pid, 777u);
  EXPECT_EQ(driver_->ViolationCount(), 0u);
  EXPECT_EQ(observers_.default_replies.load(), 0);
}

TEST_F(EventChannelTest, RequestThatWantsNoReplyGetsNone) {
  Start();
  sink_.verdict = 1;  // even a block is not sent
  EXPECT_EQ(Submit(3, FileFields(), false).get().outcome, Outcome::kNoReplyWanted);
  // The job is awaited before the counts are read, because no reply marks the moment at which the
  // sink was called.
  observers_.WaitFinished(1);
  EXPECT_EQ(sink_.calls().size(), 1u);
  EXPECT_EQ(driver_->CountOf(rkksp::kSendReply), 0u);
  EXPECT_EQ(driver_->ViolationCount(), 0u);
}

TEST_F(EventChannelTest, UnknownKindIsAllowedWithoutADecision) {
  Start();
  // The sink would answer 1, so a verdict of 0 together with an empty call list shows that the
  // reply was not its decision.
  const Verdict v = Submit(7, {}).get();
  EXPECT_EQ(v.outcome, Outcome::kAnswered);
  EXPECT_EQ(v.verdict, 0u);
  EXPECT_TRUE(sink_.calls().empty());
}

TEST_F(EventChannelTest, ProcessExitWithoutItsFieldReportsPidZero) {
  Start();
  // The request carries field 0 instead of field 2, where the pid is looked for. The expected 0
  // also shows that the sink was given a pointer, since a null one would be recorded as
  // 0xFFFFFFFF.
  EXPECT_EQ(Submit(4, {RequestField::U32(0, 5)}).get().outcome, Outcome::kAnswered);
  ASSERT_EQ(sink_.calls().size(), 1u);
  EXPECT_EQ(sink_.calls()[0].exit_pid, 0u);
}

TEST_F(EventChannelTest, UndecidedRequestsGetTheDefaultReply) {
  Start();
  sink_.verdict = 1;
  // The sink still writes verdict 1 while failing, so the 0 in the reply proves that the failure
  // code outweighs the verdict.
  sink_.result = win::E_FAIL;
  const Verdict failed = Submit(3, FileFields()).get();
  EXPECT_EQ(failed.outcome, Outcome::kAnswered);
  EXPECT_EQ(failed.verdict, 0u);
  // A process request whose fields do not decode never reaches the sink.
  const Verdict undecodable = Submit(0, {RequestField::U32(0, 1)}).get();
  EXPECT_EQ(undecodable.outcome, Outcome::kAnswered);
  EXPECT_EQ(undecodable.verdict, 0u);
  EXPECT_EQ(sink_.calls().size(), 1u);
  observers_.WaitFinished(2);  // the future resolves as the reply arrives, before the job ends
  EXPECT_EQ(observers_.default_replies.load(), 2);
  EXPECT_EQ(driver_->ViolationCount(), 0u);
}

// The export is a plain function with no object to write to, so its results are kept in globals
// and the test resets the count before using it.
int AddLogCalls = 0;
std::u16string LastLogged;
int AddLog(const char16_t* path) {
  ++AddLogCalls;
  LastLogged = path;
  return 1;
}

TEST_F(EventChannelTest, CreatedProcessesGoToTheProcessLog) {
  // The module is registered before Load so that its export can be found, and the library is
  // unloaded at the end because the instance is shared with other tests.
  win::RegisterModule(u"Vellumry.dll", {{"AddLog", win::ExportOf(&AddLog)}});
  ProcessLogLibrary::Instance().Load();
  Start();
  AddLogCalls = 0;
  auto fields = [](const std::u16string& target) {
    return std::vector<RequestField>{RequestField::U32(0, 1), RequestField::Text(4, u"C:\\parent.exe"),
                                     RequestField::U32(1, 2), RequestField::Text(5, target)};
  };
  Submit(0, fields(u"C:\\child.exe"), true, 4).get();
  EXPECT_EQ(LastLogged, u"C:\\child.exe");
  // With an empty target in field 5, the path from field 4 is logged instead.
  Submit(0, fields(u""), true, 4).get();
  EXPECT_EQ(LastLogged, u"C:\\parent.exe");
  Submit(0, fields(u"C:\\other.exe"), true, 1).get();  // not a creation
  EXPECT_EQ(AddLogCalls, 2);
  ProcessLogLibrary::Instance().Unload();
}

// Waits, with a bound far above any load, until `done` holds; false when it never did.
template <typename Condition>
bool WaitUntil(Condition done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(EventChannelTest, BusyWorkersGetAOneShotHelper) {
  Start();
  const std::set<std::uint32_t> long_lived = driver_->ActiveWorkers();
  ASSERT_EQ(long_lived.size(), 3u);
  sink_.Close();
  std::vector<simkernel::VerdictFuture> futures;
  for (int i = 0; i < 3; ++i) futures.push_back(Submit(3, FileFields()));
  sink_.WaitEntered(3);
  futures.push_back(Submit(3, FileFields()));
  sink_.WaitEntered(4);
  // Four jobs held at once on four threads: at least one of them is a one-shot worker. (On a
  // loaded machine a long-lived worker may be slow to take one of the first three, so a helper
  // may take that one and a freed long-lived worker the fourth; helpers may also be left idle.)
  std::set<std::uint32_t> helpers_that_ran;
  for (const FakeSink::Call& c : sink_.calls()) {
    if (!long_lived.count(c.thread)) helpers_that_ran.insert(c.thread);
  }
  EXPECT_GE(helpers_that_ran.size(), 1u);
  // The dispatcher counts a helper just after starting it, so the helper may reach the sink first.
  EXPECT_TRUE(WaitUntil([&] { return observers_.one_shots.load() >= static_cast<int>(helpers_that_ran.size()); }));
  sink_.Open();
  for (auto& f : futures) EXPECT_EQ(f.get().outcome, Outcome::kAnswered);
  // A helper ends after its one job and goes at the next idle reaping; the dispatcher reaps only
  // when idle, so by then it has counted every helper it started. Helpers that never got a job
  // still wait for one, beside the three long-lived workers.
  EXPECT_TRUE(WaitUntil([&] { return observers_.reaped.load() >= static_cast<int>(helpers_that_ran.size()); }));
  const std::size_t idle_helpers = static_cast<std::size_t>(observers_.one_shots.load()) - helpers_that_ran.size();
  EXPECT_TRUE(WaitUntil([&] { return client_->pool()->worker_count() == 3 + idle_helpers; }))
      << client_->pool()->worker_count() << " workers, " << idle_helpers << " idle helpers";
  EXPECT_EQ(observers_.reaped.load(), static_cast<int>(helpers_that_ran.size()));
  for (std::uint32_t id : long_lived) EXPECT_TRUE(driver_->ActiveWorkers().count(id)) << id;
}

TEST_F(EventChannelTest, JobGivenUpStaysQueuedForTheNextFreeWorker) {
  // With no extra workers allowed, the fourth job cannot get a helper. It is given up once, stays
  // queued while the sink has seen three calls, and is answered when the gate opens.
  settings_.pool.max_extra_workers = 0;
  Start();
  sink_.Close();
  std::vector<simkernel::VerdictFuture> futures;
  for (int i = 0; i < 3; ++i) futures.push_back(Submit(3, FileFields()));
  sink_.WaitEntered(3);
  futures.push_back(Submit(3, FileFields()));
  while (observers_.given_up.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(sink_.calls().size(), 3u);
  sink_.Open();
  for (auto& f : futures) EXPECT_EQ(f.get().outcome, Outcome::kAnswered);
  EXPECT_EQ(sink_.calls().size(), 4u);
  EXPECT_EQ(observers_.one_shots.load(), 0);
}

TEST_F(EventChannelTest, WatchdogAnswersAHungRequestAndTheLateDecisionSendsNothing) {
  // While the gate is closed the sink cannot decide, so the verdict of 0 must come from the
  // watchdog, about 30 ms after the request began to hang.
  settings_.watchdog_timeout_ms = 30;
  Start();
  sink_.Close();
  sink_.verdict = 1;
  simkernel::VerdictFuture f = Submit(3, FileFields());
  const Verdict v = f.get();  // while the decision still hangs
  EXPECT_EQ(v.outcome, Outcome::kAnswered);
  EXPECT_EQ(v.verdict, 0u);
  sink_.Open();
  observers_.WaitFinished(1);
  // The late decision of 1 finds the request already answered: the job ends with replied false,
  // and the driver has seen a single reply in all.
  EXPECT_EQ(observers_.replies, 0);
  EXPECT_EQ(driver_->CountOf(rkksp::kSendReply), 1u);
  EXPECT_EQ(driver_->ViolationCount(), 0u);
}

TEST_F(EventChannelTest, StopAnswersEveryQueuedRequestBeforeTheChannelEnds) {
  settings_.pool.max_extra_workers = 0;
  settings_.pool.handoff_wait_ms = 100;
  Start();
  sink_.Close();
  std::vector<simkernel::VerdictFuture> futures;
  // Three requests are held in the sink and the other nine wait behind them. Whether a worker or
  // the final drain answers those nine depends on timing, so the test checks that each is answered
  // and not with which verdict.
  for (int i = 0; i < 12; ++i) futures.push_back(Submit(3, FileFields()));
  sink_.WaitEntered(3);
  int status = 0;
  // The stop needs a thread of its own, because StopEvents blocks until the event thread ends, and
  // that waits for workers which this test still holds.
  std::thread stopper([&] { EXPECT_EQ(client_->StopEvents(&status), win::S_OK); });
  // The stop waits for the held workers; let it get under way before they go on.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  sink_.Open();
  stopper.join();
  for (auto& f : futures) EXPECT_EQ(f.get().outcome, Outcome::kAnswered);
  EXPECT_FALSE(driver_->channel_open());
  EXPECT_EQ(driver_->ViolationCount(), 0u);
  const auto calls = driver_->Calls();
  // Searches the driver's call log for the channel end, then checks that no reply follows it.
  const auto end = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.code == rkksp::kChannelEnd; });
  ASSERT_NE(end, calls.end());
  EXPECT_TRUE(std::none_of(end, calls.end(), [](const auto& c) { return c.code == rkksp::kSendReply; }));
  EXPECT_FALSE(wd_.running());
  EXPECT_TRUE(driver_->ActiveWorkers().empty());
}

TEST_F(EventChannelTest, DriverBeforeVersionThreeHasNoChannel) {
  auto s = driver_->settings();
  // Set before Start, as the client decides by the driver's version whether to create the event
  // thread. StartEvents still succeeds and leaves just the stop event behind.
  s.driver_version = 2;
  driver_->set_settings(s);
  Start();
  EXPECT_EQ(Submit(3, FileFields()).get().outcome, Outcome::kNoChannel);
  EXPECT_EQ(driver_->CountOf(rkksp::kRegisterSemaphore), 0u);
  int status = 0;
  EXPECT_EQ(client_->StopEvents(&status), win::S_OK);
  // The first stop closed and cleared the stop event, so the second finds none and reports that
  // the event failed.
  EXPECT_EQ(client_->StopEvents(&status), win::E_FAIL);
  EXPECT_EQ(status, kDriverStatusEventFailed);
}

TEST_F(EventChannelTest, StartWithoutASinkFails) {
  // Built without the fixture's Start, which would set a sink. StartEvents checks for the sink
  // before anything else, so the driver need not be loaded.
  client_ = new RKKPLIB(1, settings_);
  int status = 0;
  EXPECT_EQ(client_->StartEvents(&status), win::E_FAIL);
  EXPECT_EQ(status, kDriverStatusNoSink);
}

TEST_F(EventChannelTest, ReleasingTheClientEndsItsChannel) {
  Start();
  EXPECT_EQ(Submit(3, FileFields()).get().outcome, Outcome::kAnswered);
  EXPECT_TRUE(wd_.running());
  EXPECT_GE(driver_->ActiveWorkers().size(), 3u);
  client_->Release();
  // Cleared so that TearDown does not release the client a second time.
  client_ = nullptr;
  EXPECT_FALSE(driver_->channel_open());
  EXPECT_FALSE(wd_.running());
  EXPECT_TRUE(driver_->ActiveWorkers().empty());
  EXPECT_EQ(wd_.RegisteredCount(), 0);
}

}  // namespace
