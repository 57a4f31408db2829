#include "platform/win/waitable.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/completion_queue.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/sync_objects.h"

namespace win {
namespace {

// Long enough that a correct wait never runs into it, short enough that a lost wake-up fails
// the test instead of hanging it.
constexpr DWORD kNoHang = 10000;

class WaitTest : public ::testing::Test {
 protected:
  HANDLE AutoEvent(bool signalled = false) { return Keep(CreateEventW(nullptr, FALSE, signalled, nullptr)); }
  HANDLE ManualEvent(bool signalled = false) { return Keep(CreateEventW(nullptr, TRUE, signalled, nullptr)); }
  HANDLE Keep(HANDLE h) {
    EXPECT_NE(h, nullptr);
    handles_.push_back(h);
    return h;
  }
  void TearDown() override {
    for (HANDLE h : handles_) CloseHandle(h);
    EXPECT_EQ(machine_->handles().OpenCount(), 0u);
  }

  ScopedMachine machine_;
  std::vector<HANDLE> handles_;
};

TEST_F(WaitTest, WaitAnyTakesTheLowestSignalledIndexOnly) {
  struct Case {
    std::vector<int> signalled;
    DWORD expected;
  };
  const Case cases[] = {
      {{0}, WAIT_OBJECT_0},         {{2}, WAIT_OBJECT_0 + 2},     {{1, 2}, WAIT_OBJECT_0 + 1},
      {{0, 1, 2}, WAIT_OBJECT_0},   {{}, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    HANDLE h[3] = {AutoEvent(), AutoEvent(), AutoEvent()};
    for (int i : c.signalled) SetEvent(h[i]);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), c.expected);
    // Only the object that satisfied the wait is taken; the others stay signalled.
    for (int i : c.signalled) {
      const bool taken = WAIT_OBJECT_0 + static_cast<DWORD>(i) == c.expected;
      EXPECT_EQ(WaitForSingleObject(h[i], 0), taken ? WAIT_TIMEOUT : WAIT_OBJECT_0) << "index " << i;
    }
  }
}

TEST_F(WaitTest, WaitAllTakesEverythingOrNothing) {
  HANDLE h[2] = {AutoEvent(true), AutoEvent(false)};
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_TIMEOUT);
  // The failed wait-all left the first event signalled.
  EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_OBJECT_0);
  SetEvent(h[0]);
  SetEvent(h[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_TIMEOUT);
}

// A pending wait-all must not hold on to the objects that are already signalled: another
// thread that waits on one of them alone takes it meanwhile.
TEST_F(WaitTest, PendingWaitAllLeavesSignalledObjectsToOthers) {
  HANDLE a = AutoEvent(), b = AutoEvent();
  std::atomic<DWORD> all_result{0xDEAD};
  std::thread all([&] {
    HANDLE h[2] = {a, b};
    all_result = WaitForMultipleObjects(2, h, TRUE, kNoHang);
  });
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(a, kNoHang), WAIT_OBJECT_0);
  SetEvent(b);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(all_result.load(), 0xDEADu);  // b alone does not satisfy it: a was taken
  SetEvent(a);
  all.join();
  EXPECT_EQ(all_result.load(), WAIT_OBJECT_0);
  HANDLE h[2] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(WaitTest, BlockedWaitAnyWakesForTheObjectSignalled) {
  HANDLE a = AutoEvent(), b = AutoEvent();
  DWORD result = 0;
  std::thread waiter([&] {
    HANDLE h[2] = {a, b};
    result = WaitForMultipleObjects(2, h, FALSE, kNoHang);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SetEvent(b);
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
}

TEST_F(WaitTest, TimeOutWithoutSignal) {
  HANDLE e = ManualEvent();
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
  HANDLE h[2] = {e, AutoEvent()};
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 20), WAIT_TIMEOUT);
}

TEST_F(WaitTest, BadArgumentsFail) {
  HANDLE e = ManualEvent(true);
  HANDLE port = Keep(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0));
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  HANDLE dup[2] = {e, e};
  HANDLE with_bad[2] = {e, closed};
  HANDLE with_port[2] = {e, port};
  struct Case {
    const char* what;
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  };
  const Case cases[] = {
      {"no handles", 0, dup, FALSE, ERROR_INVALID_PARAMETER},
      {"65 handles", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {"closed handle", 2, with_bad, FALSE, ERROR_INVALID_HANDLE},
      {"not waitable", 2, with_port, FALSE, ERROR_INVALID_HANDLE},
      {"same object twice in wait-all", 2, dup, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // Naming one object twice in a wait-any is allowed; 64 handles are.
  EXPECT_EQ(WaitForMultipleObjects(2, dup, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WaitTest, ClosingHandlesWhileAThreadWaitsDoesNotEndOrBreakTheWait) {
  // The waiter's handle is closed under it; the object lives on and a second handle signals it.
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE other = nullptr;
  ASSERT_TRUE(DuplicateHandle(nullptr, e, nullptr, &other, 0, FALSE, 0));
  Keep(other);
  // Each handle is closed only once its waiter has started and had time to block: a handle
  // closed before the wait begins makes the wait fail, which is not what is tested here.
  DWORD result = 0;
  std::atomic<bool> started{false};
  auto close_when_waiting = [&started](HANDLE h) {
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    started = false;
    return CloseHandle(h);
  };
  std::thread waiter([&] {
    started = true;
    result = WaitForSingleObject(e, kNoHang);
  });
  EXPECT_TRUE(close_when_waiting(e));
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(SetEvent(other));
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);

  // The last handle closed while a thread waits: the wait runs into its time-out.
  HANDLE last = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread lone([&] {
    started = true;
    result = WaitForSingleObject(last, 1000);
  });
  EXPECT_TRUE(close_when_waiting(last));
  lone.join();
  EXPECT_EQ(result, WAIT_TIMEOUT);
}

// Many producers and consumers through one semaphore: every release is taken exactly once, and
// no consumer sleeps through a release (a lost wake-up shows as a time-out).
TEST_F(WaitTest, NoReleaseIsLostOrTakenTwice) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  HANDLE sem = Keep(CreateSemaphoreW(nullptr, 0, kThreads * kPerThread, nullptr));
  HANDLE stop = ManualEvent();
  std::atomic<int> taken{0};
  std::atomic<int> timeouts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      HANDLE h[2] = {sem, stop};
      for (;;) {
        DWORD r = WaitForMultipleObjects(2, h, FALSE, kNoHang);
        if (r == WAIT_OBJECT_0) ++taken;
        else if (r == WAIT_OBJECT_0 + 1) return;
        else { ++timeouts; return; }
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) ReleaseSemaphore(sem, 1, nullptr);
    });
  }
  while (taken.load() < kThreads * kPerThread && timeouts.load() == 0) std::this_thread::yield();
  SetEvent(stop);
  for (auto& t : threads) t.join();
  EXPECT_EQ(timeouts.load(), 0);
  EXPECT_EQ(taken.load(), kThreads * kPerThread);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
}

// Waits that name the same objects in different orders, wait-any and wait-all mixed, while
// producers release them: the objects' locks are taken in one order whatever the wait names, so
// nothing deadlocks, and every release is taken exactly once.
TEST_F(WaitTest, OverlappingWaitsTakeEveryReleaseOnce) {
  constexpr int kReleases = 4000;
  HANDLE a = Keep(CreateSemaphoreW(nullptr, 0, 2 * kReleases, nullptr));
  HANDLE b = Keep(CreateSemaphoreW(nullptr, 0, 2 * kReleases, nullptr));
  std::atomic<bool> producing{true};
  std::atomic<int> from_a{0}, from_b{0};
  std::vector<std::thread> threads;
  const HANDLE ab[2] = {a, b};
  const HANDLE ba[2] = {b, a};
  for (const HANDLE* order : {ab, ba}) {
    for (BOOL all : {FALSE, TRUE}) {
      threads.emplace_back([&, order, all] {
        // Until the producers are done and a wait finds nothing left.
        for (;;) {
          const bool last_round = !producing.load();
          const DWORD r = WaitForMultipleObjects(2, order, all, 1);
          if (r == WAIT_TIMEOUT) {
            if (last_round) return;
            continue;
          }
          if (all) {
            from_a.fetch_add(1);
            from_b.fetch_add(1);
          } else {
            (order[r - WAIT_OBJECT_0] == a ? from_a : from_b).fetch_add(1);
          }
        }
      });
    }
  }
  std::vector<std::thread> producers;
  for (HANDLE h : {a, b}) {
    producers.emplace_back([h] {
      for (int i = 0; i < kReleases; ++i) ReleaseSemaphore(h, 1, nullptr);
    });
  }
  for (auto& t : producers) t.join();
  producing = false;
  for (auto& t : threads) t.join();
  EXPECT_EQ(from_a.load(), kReleases);
  EXPECT_EQ(from_b.load(), kReleases);
}

// A release that lands while a wait runs into its time-out either satisfies that wait or stays
// on the semaphore for the next one; it is never taken and then reported as a time-out.
TEST_F(WaitTest, ReleaseRacingATimeOutIsNeverLost) {
  constexpr int kReleases = 2000;
  HANDLE sem = Keep(CreateSemaphoreW(nullptr, 0, kReleases, nullptr));
  std::atomic<bool> done{false};
  int taken = 0;
  std::thread consumer([&] {
    while (!done.load()) {
      if (WaitForSingleObject(sem, 1) == WAIT_OBJECT_0) ++taken;
    }
    while (WaitForSingleObject(sem, 0) == WAIT_OBJECT_0) ++taken;
  });
  for (int i = 0; i < kReleases; ++i) {
    ReleaseSemaphore(sem, 1, nullptr);
    // Every few releases the consumer is left long enough to be asleep, or timing out.
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(900 + i % 7 * 50));
  }
  done = true;
  consumer.join();
  EXPECT_EQ(taken, kReleases);
}

}  // namespace
}  // namespace win
