/*
 * Tests the event, semaphore and timer calls through their public handles, with real threads and
 * the real steady clock. Each test creates objects, drives them with the set, release or cancel
 * calls, and reads their state back with waits. A wait with time-out 0 serves as a probe, but it
 * also takes the signal of an auto-reset object or one count of a semaphore, so the order of the
 * probes matters. Waits expected to succeed later use a long limit, so a lost wake-up shows as a
 * failed check and not as a hang.
 */
#include "platform/win/sync_objects.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/clock.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/waitable.h"

namespace win {
namespace {

// Milliseconds, far above the delays used here, so a correct wait does not reach it.
constexpr DWORD kNoHang = 10000;

class SyncObjectsTest : public ::testing::Test {
 protected:
  // Every test must close the handles it opened, or it fails here; creations that return null add
  // nothing to close.
  void TearDown() override { EXPECT_EQ(machine_->handles().OpenCount(), 0u); }
  ScopedMachine machine_;
};

// A millisecond is 10000 units of 100 ns and the minus sign marks the time as relative: 20 ms
// becomes -200000.
LARGE_INTEGER Relative(std::int64_t ms) {
  LARGE_INTEGER li;
  li.QuadPart = -ms * 10000;
  return li;
}

TEST_F(SyncObjectsTest, AutoResetEventReleasesExactlyOneOfTwoWaiters) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, kNoHang) == WAIT_OBJECT_0) ++woken;
    });
  // Gives both threads time to fall asleep. A late one does no harm, as the signal stays until a
  // wait takes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SetEvent(e);
  while (woken.load() == 0) std::this_thread::yield();
  // Time for a second waiter to show up if the one signal had wrongly released both.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(woken.load(), 1);
  // Sent only after the first signal was seen taken; two sets in a row could merge into one and
  // leave a waiter behind.
  SetEvent(e);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // each signal was taken
  CloseHandle(e);
}

TEST_F(SyncObjectsTest, ManualResetEventReleasesAllWaitersAndStaysSet) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, kNoHang) == WAIT_OBJECT_0) ++woken;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One call must do for all four, including a thread that starts to wait only after it.
  SetEvent(e);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ResetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST_F(SyncObjectsTest, SemaphoreCountsUpToItsMaximum) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 3, nullptr);
  ASSERT_NE(s, nullptr);
  LONG previous = -1;
  // 1 + 2 = 3 lands exactly on the maximum, which is still allowed.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 1);
  // At the maximum: the release fails and changes nothing.
  previous = -1;
  // Cleared so that a value left by an earlier call cannot satisfy the check below.
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(previous, -1);
  // The count of 3 gives exactly three waits; the next one finds 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << i;
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  // A release that would pass the maximum as a whole fails, even though part of it would fit.
  EXPECT_FALSE(ReleaseSemaphore(s, 4, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous));
  // The three waits emptied the semaphore, and the failed release of 4 in between added nothing.
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(s);

  // A count near LONG's limit must not wrap past the maximum.
  HANDLE big = CreateSemaphoreW(nullptr, 0x7FFFFFFF, 0x7FFFFFFF, nullptr);
  // The sum is 4294967294; in 32 bits it would wrap to -2 and look as if it were below the
  // maximum.
  EXPECT_FALSE(ReleaseSemaphore(big, 0x7FFFFFFF, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  CloseHandle(big);

  struct Bad {
    LONG initial, maximum;
  };
  // In turn: a maximum of zero, a negative initial count, an initial count one above the maximum,
  // and a negative maximum.
  for (Bad b : {Bad{0, 0}, Bad{-1, 5}, Bad{6, 5}, Bad{0, -1}}) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, b.initial, b.maximum, nullptr), nullptr) << b.initial << "/" << b.maximum;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(SyncObjectsTest, NamedObjectsAreSharedByNameWhileTheyLive) {
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, u"Bulwark-Test");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE b = CreateEventW(nullptr, FALSE, TRUE, u"Bulwark-Test");  // creation arguments ignored
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_NE(b, nullptr);
  // Two different handles to one object, so each has to be closed on its own.
  EXPECT_NE(a, b);
  // `b` asked for a signalled start; the time-out shows that the existing event kept its state.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  SetEvent(a);
  // Set through one handle and seen through the other. The event kept the manual reset of its
  // first creation, so this wait does not clear it.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  // Names are one namespace across kinds, and case-sensitive.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"Bulwark-Test"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateWaitableTimerW(nullptr, FALSE, u"Bulwark-Test"), nullptr);
  HANDLE other_case = CreateEventW(nullptr, TRUE, FALSE, u"bulwark-test");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(other_case, 0), WAIT_TIMEOUT);
  // Unnamed (null or empty name) objects are never shared.
  HANDLE u1 = CreateEventW(nullptr, TRUE, TRUE, u"");
  HANDLE u2 = CreateEventW(nullptr, TRUE, FALSE, u"");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // `u1` was created signalled, so sharing between the two empty names would make this wait
  // succeed.
  EXPECT_EQ(WaitForSingleObject(u2, 0), WAIT_TIMEOUT);
  for (HANDLE h : {a, b, other_case, u1, u2}) CloseHandle(h);
  // The name died with its object.
  HANDLE again = CreateSemaphoreW(nullptr, 0, 1, u"Bulwark-Test");
  ASSERT_NE(again, nullptr);
  // A semaphore can now take the name an event held, and it counts as new, since both handles to
  // the event are closed.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
}

TEST_F(SyncObjectsTest, CallsOnTheWrongKindOfHandleFail) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE s = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  LARGE_INTEGER due = Relative(1);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseSemaphore(e, 1, nullptr));
  EXPECT_FALSE(SetWaitableTimer(e, &due, 0, nullptr, nullptr, FALSE));
  // A null handle is reported like one of the wrong kind.
  EXPECT_FALSE(ResetEvent(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e);
  CloseHandle(s);
}

TEST_F(SyncObjectsTest, TimerSignalsAtItsDueTime) {
  HANDLE manual = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  HANDLE automatic = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);  // created inactive

  LARGE_INTEGER far = Relative(60000);
  ASSERT_TRUE(SetWaitableTimer(manual, &far, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  LARGE_INTEGER soon = Relative(20);
  // Replaces the due time a minute away; the wait for both timers below would time out if the old
  // one still held.
  ASSERT_TRUE(SetWaitableTimer(manual, &soon, 0, nullptr, nullptr, FALSE));
  ASSERT_TRUE(SetWaitableTimer(automatic, &soon, 0, nullptr, nullptr, FALSE));
  HANDLE both[2] = {manual, automatic};
  // Waits for all, so it returns only once both timers are due, and it takes the automatic one's
  // signal.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, kNoHang), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);     // manual reset stays signalled
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);   // one-shot, and taken
  // Setting again makes it not signalled.
  ASSERT_TRUE(SetWaitableTimer(manual, &far, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  // An absolute due time in the past (0 is 1601) is due at once.
  LARGE_INTEGER past;
  past.QuadPart = 0;
  ASSERT_TRUE(SetWaitableTimer(automatic, &past, 0, nullptr, nullptr, FALSE));
  // The automatic timer had gone inactive after its single signal, so this one comes from the new
  // setting.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST_F(SyncObjectsTest, PeriodicTimerSignalsAgainAndCancelStopsIt) {
  HANDLE t = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  LARGE_INTEGER due = Relative(5);
  ASSERT_TRUE(SetWaitableTimer(t, &due, 5, nullptr, nullptr, FALSE));
  // Each wait takes the signal of this auto-reset timer, so the second and third succeed only if
  // the period raises it again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(t, kNoHang), WAIT_OBJECT_0) << i;
  ASSERT_TRUE(CancelWaitableTimer(t));
  // The wait may take one signal that arrived before the cancel; after that nothing comes.
  WaitForSingleObject(t, 0);
  // Ten periods long, so a timer still running would be noticed.
  EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
  CloseHandle(t);
}

TEST_F(SyncObjectsTest, SettingATimerAgainWakesAWaiterAtTheNewTime) {
  HANDLE t = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  // An hour away, well past the waiter's 10 s limit: the wait can succeed only if the second
  // setting re-times it.
  LARGE_INTEGER far = Relative(3600 * 1000);
  ASSERT_TRUE(SetWaitableTimer(t, &far, 0, nullptr, nullptr, FALSE));
  DWORD result = 0;
  std::thread waiter([&] { result = WaitForSingleObject(t, kNoHang); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  LARGE_INTEGER soon = Relative(10);
  ASSERT_TRUE(SetWaitableTimer(t, &soon, 0, nullptr, nullptr, FALSE));
  waiter.join();
  // Read only after the join, which makes the plain variable safe to share with the thread.
  EXPECT_EQ(result, WAIT_OBJECT_0);
  CloseHandle(t);
}

TEST_F(SyncObjectsTest, AbsoluteDueTimeIsMeasuredAgainstTheMachineClock) {
  // The manual clock stands at 2030; a due time just after it is near, whatever the host's date.
  machine_->clock().SetManual(1000, 1893456000000LL);
  HANDLE t = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  LARGE_INTEGER due;
  // 20 ms after the manual clock's present time, in 100-ns units. Being positive, it is taken as
  // absolute.
  due.QuadPart = static_cast<LONGLONG>(machine_->clock().UtcFileTime()) + 20 * 10000;
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(t, kNoHang), WAIT_OBJECT_0);
  CloseHandle(t);
}

TEST_F(SyncObjectsTest, TimerArgumentsAreChecked) {
  HANDLE t = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  LARGE_INTEGER due = Relative(1);
  SetLastError(0);
  EXPECT_FALSE(SetWaitableTimer(t, nullptr, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetWaitableTimer(t, &due, -1, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The routine is refused for being non-null and is not run.
  EXPECT_FALSE(SetWaitableTimer(t, &due, 0, [](LPVOID, DWORD, DWORD) {}, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // The furthest relative due time is "never", not an overflow into the past.
  LARGE_INTEGER never;
  never.QuadPart = INT64_MIN;
  ASSERT_TRUE(SetWaitableTimer(t, &never, 0, nullptr, nullptr, FALSE));
  // The timer was set successfully but stays inactive, so even a short wait must run out.
  EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);
  CloseHandle(t);
}

}  // namespace
}  // namespace win
