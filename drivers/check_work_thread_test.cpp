/*
 * Drives a watchdog through its public operations under a hand-moved clock and checks when it
 * answers a request and what state the record is left in. The thread running a test is usually the
 * watched thread too: it registers, opens a request, moves the tick, waits for a pass and reads
 * its own state. Passes run on the watchdog's thread and report through hooks into fixture members
 * guarded by one mutex. Tests that need several watched threads keep extra ones alive, because a
 * record can be reached only from the thread that registered it.
 */
#include "drivers/check_work_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/codec/rkksp_request.h"
#include "platform/win/clock.h"
#include "platform/win/devices.h"
#include "platform/win/machine.h"

namespace {

constexpr std::uint32_t kTimeout = 10000;

// A fresh watchdog on a machine with a manual clock; passes run every few milliseconds of real
// time and read the manual tick, so a test moves time by advancing the clock and then waits for
// a pass that began after the move.
class WatchdogTest : public ::testing::Test {
 protected:
  // The hooks have to be in place before StartWatchdog, since settings take effect only when the
  // thread starts.
  void SetUp() override {
    machine_->clock().SetManual(100000);
    WatchdogSettings s;
    s.pass_interval_ms = 2;
    s.on_pass_end = [this] {
      std::lock_guard<std::mutex> l(mu_);
      ++passes_;
      cv_.notify_all();
    };
    // Runs with both watchdog locks held, so it only copies into the fixture and calls nothing on
    // wd_. The stored number is the count of passes finished so far, so two answers from one pass
    // get the same number.
    s.on_answer = [this](const WatchdogAnswer& a) {
      std::lock_guard<std::mutex> l(mu_);
      answers_.push_back(a);
      answer_passes_.push_back(passes_);
    };
    wd_.set_settings(s);
    // With a null target, kind-1 requests still change state at the time-out but no reply is sent.
    ASSERT_TRUE(wd_.StartWatchdog(nullptr, kTimeout));
  }
  // Joins the watchdog thread while the mutex and vectors used by its hooks still exist.
  void TearDown() override { wd_.StopWatchdog(); }

  // Waits until a whole pass has run after the call (the pass under way may have read the tick
  // before the caller moved the clock).
  void FreshPass() {
    std::unique_lock<std::mutex> l(mu_);
    // One more pass end is not enough. With passes_ at 7, pass 8 may already hold the old tick,
    // while pass 9 must start after this call, so the wait is for 9.
    const int target = passes_ + 2;
    cv_.wait(l, [&] { return passes_ >= target; });
  }
  void Advance(std::uint64_t ms) { machine_->clock().Advance(ms); }
  std::vector<WatchdogAnswer> answers() {
    std::lock_guard<std::mutex> l(mu_);
    return answers_;
  }
  std::uint32_t State() {
    // 99 is no work state. GetState leaves it untouched when the calling thread has no record, so
    // 99 means not registered.
    std::uint32_t s = 99;
    wd_.GetState(&s);
    return s;
  }

  win::ScopedMachine machine_;
  std::mutex mu_;
  std::condition_variable cv_;
  int passes_ = 0;
  std::vector<WatchdogAnswer> answers_;
  std::vector<int> answer_passes_;  // the pass that gave each answer
  CCheckWorkThread wd_;
};

// Runs `body` on its own thread, which waits for `release` before it unregisters.
class Helper {
 public:
  // Returns only after body has run, so a registration or request made in it is in place before
  // the test moves the clock.
  Helper(CCheckWorkThread& wd, std::function<void(CCheckWorkThread&)> body) {
    thread_ = std::thread([this, &wd, body] {
      body(wd);
      {
        std::unique_lock<std::mutex> l(mu_);
        ready_ = true;
        cv_.notify_all();
        cv_.wait(l, [&] { return released_; });
      }
      // Must run on this thread and before unregistering, or there would be no record to read and
      // 99 would remain.
      wd.GetState(&final_state_);
      wd.UnregisterThread();
    });
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return ready_; });
  }
  ~Helper() { Release(); }
  // May be called again by the destructor after an explicit call: the second time the thread is no
  // longer joinable and the stored state is simply returned. The join makes reading final_state_
  // without the lock sound.
  std::uint32_t Release() {
    {
      std::lock_guard<std::mutex> l(mu_);
      released_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return final_state_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool released_ = false;
  std::uint32_t final_state_ = 99;
  std::thread thread_;
};

TEST_F(WatchdogTest, AnswersAtTheTimeoutAndNotBefore) {
  wd_.RegisterThread(kWatchdogReplyKernelProtect);
  WatchdogEventInfo info;
  wd_.BeginRequest(nullptr, 1, &info, nullptr);
  // The request starts at tick 100000. At 109999 it has been open 9999 ms and is left alone; at
  // 110000 it reaches 10000 and is answered, so the limit is inclusive.
  Advance(kTimeout - 1);
  FreshPass();
  EXPECT_EQ(State(), kWorkWorking);
  Advance(1);
  FreshPass();
  EXPECT_EQ(State(), kWorkAnsweredByWatchdog);
  ASSERT_EQ(answers().size(), 1u);
  // Without a target no reply could go out, yet the owner must not answer either.
  EXPECT_FALSE(answers()[0].sent);

  std::uint32_t old = 0;
  // The call still succeeds, and the old state is how the owner learns that the request has been
  // taken from it. Ending does not overwrite that state with done.
  EXPECT_EQ(wd_.EndRequest(&old), 1);
  EXPECT_EQ(old, kWorkAnsweredByWatchdog);
  EXPECT_EQ(State(), kWorkAnsweredByWatchdog);
  wd_.UnregisterThread();
}

TEST_F(WatchdogTest, TickWrapStillCountsAsElapsed) {
  // The start tick is 0xFFFFFED4 and the tick at the time-out is 9700. Unsigned 32-bit subtraction
  // still gives 10000, whereas comparing the two ticks directly would put the end before the
  // start.
  machine_->clock().SetManual(0x100000000ull - 300);  // the 32-bit tick is 300 ms before its wrap
  wd_.RegisterThread(kWatchdogReplyKernelProtect);
  wd_.BeginRequest(nullptr, 1, nullptr, nullptr);
  Advance(kTimeout - 1);
  FreshPass();
  EXPECT_EQ(State(), kWorkWorking);
  Advance(1);
  FreshPass();
  EXPECT_EQ(State(), kWorkAnsweredByWatchdog);
  wd_.UnregisterThread();
}

TEST_F(WatchdogTest, InactiveRequestIsNeverAnswered) {
  wd_.RegisterThread(kWatchdogReplyKernelProtect);
  wd_.BeginRequest(nullptr, 0, nullptr, nullptr);
  Advance(10 * kTimeout);
  FreshPass();
  EXPECT_EQ(State(), kWorkWorking);
  std::uint32_t old = 0;
  wd_.EndRequest(&old);
  EXPECT_EQ(old, kWorkWorking);
  EXPECT_EQ(State(), kWorkDone);
  EXPECT_TRUE(answers().empty());
  wd_.UnregisterThread();
}

TEST_F(WatchdogTest, StateTransitionsOfTheOwner) {
  wd_.RegisterThread(kWatchdogReplyKernelProtect);
  EXPECT_EQ(State(), kWorkIdle);
  RkkspReply reply{};
  wd_.BeginRequest(&reply, 1, nullptr, nullptr);
  wd_.SetCurrentHandler(7);
  wd_.SetMatchInfo(3, 12);
  wd_.AddHandlerTiming(7, 0);  // ignored
  // Timings are keyed by elapsed time, so handler 7 taking 5 ms is stored as {5, 7}.
  wd_.AddHandlerTiming(7, 5);
  WorkThreadRecord r;
  ASSERT_TRUE(wd_.SnapshotOwnRecord(&r));
  EXPECT_EQ(r.state, kWorkWorking);
  EXPECT_EQ(r.reply, &reply);
  EXPECT_EQ(r.handler_id, 7u);
  EXPECT_EQ(r.match_rule_id, 3u);
  EXPECT_EQ(r.handler_timings, (std::map<std::uint32_t, std::uint32_t>{{5, 7}}));

  std::uint32_t old = 0;
  EXPECT_EQ(wd_.EndRequest(&old), 1);
  EXPECT_EQ(old, kWorkWorking);
  EXPECT_EQ(wd_.CloseRequest(&old), 1);
  EXPECT_EQ(old, kWorkDone);
  ASSERT_TRUE(wd_.SnapshotOwnRecord(&r));
  EXPECT_EQ(r.state, kWorkClosed);
  // The reply lived in the closed job's frame: a later BeginWork must not reach it.
  EXPECT_EQ(r.reply, nullptr);
  // Progress data must not carry over from a closed request into the next one.
  EXPECT_EQ(r.handler_id, 0u);
  EXPECT_TRUE(r.handler_timings.empty());
  wd_.BeginWork(1, nullptr, nullptr);
  ASSERT_TRUE(wd_.SnapshotOwnRecord(&r));
  EXPECT_EQ(r.state, kWorkWorking);
  EXPECT_EQ(r.reply, nullptr);
  wd_.UnregisterThread();
}

TEST_F(WatchdogTest, UnregisteredThreadChangesNothing) {
  // An arbitrary marker that shows the refused calls leave the output value unwritten.
  std::uint32_t old = 42;
  EXPECT_EQ(wd_.EndRequest(&old), 0);
  EXPECT_EQ(wd_.CloseRequest(&old), 0);
  EXPECT_EQ(wd_.RestartRequest(), 0);
  EXPECT_EQ(old, 42u);
  wd_.GetState(&old);
  EXPECT_EQ(old, 42u);
  // Callback operations on a thread registered without callbacks also do nothing.
  wd_.RegisterThread(kWatchdogReplyKernelProtect);
  EXPECT_EQ(wd_.RestartRequest(), 0);
  EXPECT_EQ(wd_.SetCallbacks(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(State(), kWorkIdle);
  wd_.UnregisterThread();
  EXPECT_EQ(wd_.RegisteredCount(), 0);
}

TEST_F(WatchdogTest, TwentyFirstThreadIsNotWatched) {
  std::vector<std::unique_ptr<Helper>> helpers;
  for (int i = 0; i < CCheckWorkThread::kTableSize; ++i) {
    // Each helper holds its table entry until it is destroyed, so the loop fills all 20 entries.
    helpers.push_back(std::make_unique<Helper>(wd_, [](CCheckWorkThread& w) { w.RegisterThread(1); }));
  }
  EXPECT_EQ(wd_.RegisteredCount(), 20);
  wd_.RegisterThread(kWatchdogReplyKernelProtect);
  // RegisterThread returns nothing, so a full table shows only through the absent record.
  EXPECT_EQ(State(), 99u);  // no record
  EXPECT_EQ(wd_.RegisterThreadWithCallbacks({}), 0);
  // Destroying a helper joins its thread after it has unregistered, so the count can be checked at
  // once.
  helpers.clear();
  EXPECT_EQ(wd_.RegisteredCount(), 0);
}

TEST_F(WatchdogTest, OneRequestWithEventInformationPerPass) {
  // Static so that the captureless lambda can use it and both requests carry non-null event
  // information.
  static WatchdogEventInfo info;
  auto begin = [](CCheckWorkThread& w) {
    w.RegisterThread(kWatchdogReplyKernelProtect);
    w.BeginRequest(nullptr, 1, &info, nullptr);
  };
  Helper a(wd_, begin);
  Helper b(wd_, begin);
  Advance(kTimeout);
  {
    // FreshPass could return after only one of the two answers, so this waits for the count
    // itself. The vectors are read directly because answers() would lock mu_ a second time.
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return answers_.size() == 2; });
    // Both were due at once, yet each pass answered one.
    EXPECT_NE(answer_passes_[0], answer_passes_[1]);
    EXPECT_NE(answers_[0].thread_id, answers_[1].thread_id);
  }
  EXPECT_EQ(a.Release(), kWorkAnsweredByWatchdog);
  EXPECT_EQ(b.Release(), kWorkAnsweredByWatchdog);
}

// Has its own mutex because the callbacks write it on the watchdog thread while the test reads it.
struct CallbackLog {
  std::mutex mu;
  std::vector<std::pair<std::uint32_t, void*>> timeouts, afters;
};

void OnTimeout(std::uint32_t zero, void* user) {
  auto* log = static_cast<CallbackLog*>(user);
  std::lock_guard<std::mutex> l(log->mu);
  log->timeouts.push_back({zero, user});
}

void OnAfter(std::uint32_t zero, void* user) {
  auto* log = static_cast<CallbackLog*>(user);
  std::lock_guard<std::mutex> l(log->mu);
  log->afters.push_back({zero, user});
}

TEST_F(WatchdogTest, CallbackModeCallsTheThreadsCallbacks) {
  CallbackLog log;
  ASSERT_EQ(wd_.RegisterThreadWithCallbacks({&OnTimeout, &log, &OnAfter, &log}), 1);
  EXPECT_EQ(wd_.BeginCallbackRequest(&OnTimeout, &log, 1, nullptr, nullptr), 1);
  Advance(kTimeout);
  FreshPass();
  EXPECT_EQ(State(), kWorkAnsweredByWatchdog);
  {
    std::lock_guard<std::mutex> l(log.mu);
    ASSERT_EQ(log.timeouts.size(), 1u);
    EXPECT_EQ(log.timeouts[0].first, 0u);
    EXPECT_EQ(log.timeouts[0].second, &log);
    EXPECT_EQ(log.afters.size(), 1u);
  }
  // A restart times the thread afresh.
  EXPECT_EQ(wd_.RestartRequest(), 1);
  EXPECT_EQ(State(), kWorkWorking);
  // The record still points to log on this stack frame, so it has to go before the frame ends.
  wd_.UnregisterThread();
}

// Keeps the address and size of each reply without reading the buffer, which is enough to tell
// whose buffer was sent.
class RecordingPort final : public win::FilterPort {
 public:
  win::HRESULT Reply(const void* buffer, win::DWORD size) override {
    std::lock_guard<std::mutex> l(mu);
    replies.push_back({buffer, size});
    return win::S_OK;
  }
  std::mutex mu;
  std::vector<std::pair<const void*, win::DWORD>> replies;
};

TEST_F(WatchdogTest, FilterPortThreadsGetAFilterReply) {
  auto port = std::make_shared<RecordingPort>();
  const win::HANDLE h = machine_->handles().Insert(port);
  std::uint8_t buffer[CCheckWorkThread::kFilterReplySize] = {};
  wd_.RegisterThread(kWatchdogReplyFilterPort);
  // BeginWork takes no reply argument, so the port and buffer must be given beforehand.
  wd_.SetFilterPort(h, buffer);
  wd_.BeginWork(1, nullptr, nullptr);
  Advance(kTimeout);
  FreshPass();
  {
    std::lock_guard<std::mutex> l(port->mu);
    ASSERT_EQ(port->replies.size(), 1u);
    EXPECT_EQ(port->replies[0].first, buffer);
    EXPECT_EQ(port->replies[0].second, CCheckWorkThread::kFilterReplySize);
  }
  ASSERT_EQ(answers().size(), 1u);
  // Sent despite the null target, because a filter-port reply goes through the thread's own port.
  EXPECT_TRUE(answers()[0].sent);
  // Unregistering comes before the handle is closed and the buffer goes away, so no pass can still
  // use them.
  wd_.UnregisterThread();
  win::CloseHandle(h);
}

TEST(WatchdogExports, BothNamesGiveTheSingletonWithoutARaisedCount) {
  ICheckWorkThreadEx2* a = nullptr;
  ICheckWorkThreadEx2* b = nullptr;
  EXPECT_EQ(CheckWorkThreadQueryInterFace(&a), win::S_OK);
  EXPECT_EQ(CheckWorkThreadQueryInterFaceEx(&b), win::S_OK);
  EXPECT_EQ(a, static_cast<ICheckWorkThreadEx2*>(CCheckWorkThread::Instance()));
  EXPECT_EQ(a, b);
  // The count starts at 1, so reaching 2 here proves that neither query raised it. The Release
  // restores the shared object for other users.
  EXPECT_EQ(a->AddRef(), 2u);
  EXPECT_EQ(a->Release(), 1u);
  EXPECT_EQ(CheckWorkThreadQueryInterFace(nullptr), win::E_POINTER);
}

}  // namespace
