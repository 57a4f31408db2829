/*
 * Checks the completion queue on a simulated machine: packet order, time-outs, sharing among
 * threads, closing during a wait and refused arguments. The fixture gives each test a fresh
 * machine with one queue, and at the end requires that no handle is left open. Where takers loop
 * on the queue, a packet with key 0 tells one of them to quit, so the work packets there use keys
 * from 1 up.
 */
#include "platform/win/completion_queue.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/sync_objects.h"
#include "platform/win/waitable.h"

namespace win {
namespace {

// Milliseconds. Bounds waits that should end long before, so a lost wake-up shows as a failed
// check instead of a test that never ends.
constexpr DWORD kNoHang = 10000;

class CompletionQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(port_, nullptr);
  }
  // The count covers the whole machine, so a test must also close each handle it made itself. A
  // test that closes the queue sets `port_` to null to skip the close here.
  void TearDown() override {
    if (port_) CloseHandle(port_);
    EXPECT_EQ(machine_->handles().OpenCount(), 0u);
  }
  ScopedMachine machine_;
  HANDLE port_ = nullptr;
};

// The result is only carried through the queue and compared, never dereferenced, so any number
// will do.
LPOVERLAPPED Tag(std::uintptr_t v) { return reinterpret_cast<LPOVERLAPPED>(v); }

TEST_F(CompletionQueueTest, PacketsComeOutInTheOrderPosted) {
  // The three fields get different multiples, so a mix-up between them would show: i = 3 posts 30
  // bytes, key 3 and pointer value 24.
  for (DWORD i = 1; i <= 100; ++i) ASSERT_TRUE(PostQueuedCompletionStatus(port_, i * 10, i, Tag(i * 8)));
  for (DWORD i = 1; i <= 100; ++i) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED ov = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(port_, &bytes, &key, &ov, 0));
    EXPECT_EQ(key, i);
    EXPECT_EQ(bytes, i * 10);
    EXPECT_EQ(ov, Tag(i * 8));
  }
}

TEST_F(CompletionQueueTest, EmptyQueueTimesOut) {
  for (DWORD ms : {0u, 20u}) {
    DWORD bytes = 7;
    ULONG_PTR key = 7;
    // Starts non-null, so the null seen below must have been written by the failing call.
    LPOVERLAPPED ov = Tag(8);
    SetLastError(0);
    EXPECT_FALSE(GetQueuedCompletionStatus(port_, &bytes, &key, &ov, ms));
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
    EXPECT_EQ(ov, nullptr);
  }
}

// Several takers and posters: each packet reaches exactly one taker, none is lost.
TEST_F(CompletionQueueTest, EveryPacketIsTakenOnceAcrossThreads) {
  constexpr int kPosters = 3, kTakers = 3, kEach = 3000;
  std::atomic<int> failures{0};
  std::vector<std::vector<ULONG_PTR>> got(kTakers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kTakers; ++t)
    threads.emplace_back([&, t] {
      for (;;) {
        DWORD bytes;
        ULONG_PTR key;
        LPOVERLAPPED ov;
        if (!GetQueuedCompletionStatus(port_, &bytes, &key, &ov, kNoHang)) {
          ++failures;
          return;
        }
        if (key == 0) return;  // quit packet
        // Each taker appends only to its own vector, so no lock is needed; the vectors are read
        // after the join.
        got[t].push_back(key);
      }
    });
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      // Keys are distinct across posters and never 0: poster 0 sends 1 to 3000, poster 1 sends
      // 3001 to 6000, poster 2 sends 6001 to 9000.
      for (int i = 0; i < kEach; ++i) PostQueuedCompletionStatus(port_, 1, 1 + p * kEach + i, nullptr);
    });
  for (auto& t : posters) t.join();
  // Posted only once the posters are joined, so first in, first out puts these behind all the
  // work. A taker returns on its first quit packet, so one per taker ends them all.
  for (int t = 0; t < kTakers; ++t) PostQueuedCompletionStatus(port_, 0, 0, nullptr);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<ULONG_PTR> all;
  std::size_t total = 0;
  for (const auto& g : got) {
    total += g.size();
    all.insert(g.begin(), g.end());
    // One poster's packets reach any one taker in the order they were posted.
    for (std::size_t i = 1; i < g.size(); ++i) {
      // Recovers the poster from the key: 3000 gives 2999 / 3000 = 0, while 3001 gives 1.
      // Neighbours from different posters have no set order and are not compared.
      if ((g[i] - 1) / kEach == (g[i - 1] - 1) / kEach) {
        EXPECT_LT(g[i - 1], g[i]);
      }
    }
  }
  EXPECT_EQ(total, static_cast<std::size_t>(kPosters * kEach));
  // The total alone would miss one packet lost and another taken twice; the set drops duplicates,
  // so equal sizes rule that out.
  EXPECT_EQ(all.size(), total);
}

// A packet is never left to a taker that is busy elsewhere: with one taker holding a job and
// the other asleep, the next packet wakes the sleeper. (A poster leaves packets to spinning
// takers; a taker that has gone back to its job no longer counts as one.)
TEST_F(CompletionQueueTest, ThePacketReachesTheIdleTakerWhileTheOtherIsBusy) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> taken{0};
  std::atomic<bool> busy_one_free{false};
  std::vector<std::thread> takers;
  for (int t = 0; t < 2; ++t) {
    takers.emplace_back([&] {
      for (;;) {
        DWORD bytes;
        ULONG_PTR key;
        LPOVERLAPPED ov;
        if (!GetQueuedCompletionStatus(port_, &bytes, &key, &ov, kNoHang) || key == 0) return;
        taken.fetch_add(1);
        if (key == 1) {
          // The first job holds its taker until the test ends.
          WaitForSingleObject(release, kNoHang);
          busy_one_free = true;
        }
      }
    });
  }
  ASSERT_TRUE(PostQueuedCompletionStatus(port_, 1, 1, nullptr));
  while (taken.load() < 1) std::this_thread::yield();
  // Long past any spin: the idle taker sleeps now.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(PostQueuedCompletionStatus(port_, 1, 2, nullptr));
  // A packet that nobody takes ends this loop at the deadline, and the count below then fails.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNoHang);
  while (taken.load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_EQ(taken.load(), 2);
  // The busy taker's own wait also runs out after kNoHang, and it could then fetch the second
  // packet itself. The flag still being false shows that the idle taker got it.
  EXPECT_FALSE(busy_one_free.load());
  SetEvent(release);
  for (int t = 0; t < 2; ++t) PostQueuedCompletionStatus(port_, 0, 0, nullptr);
  for (auto& t : takers) t.join();
  // Closed only after the join, since a taker may still be waiting on the event; left open, it
  // would fail the handle count in TearDown.
  CloseHandle(release);
}

TEST_F(CompletionQueueTest, ClosingTheQueueEndsEveryWaitWithAbandoned) {
  PostQueuedCompletionStatus(port_, 1, 1, nullptr);
  DWORD bytes;
  ULONG_PTR key;
  LPOVERLAPPED ov;
  ASSERT_TRUE(GetQueuedCompletionStatus(port_, &bytes, &key, &ov, 0));
  std::atomic<int> abandoned{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      DWORD b;
      ULONG_PTR k;
      LPOVERLAPPED o;
      if (!GetQueuedCompletionStatus(port_, &b, &k, &o, kNoHang) && GetLastError() == ERROR_ABANDONED_WAIT_0)
        ++abandoned;
    });
  // Gives the waiters time to be inside their wait. One that called only after the close would get
  // ERROR_INVALID_HANDLE and not be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(CloseHandle(port_));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(abandoned.load(), 3);
  SetLastError(0);
  EXPECT_FALSE(PostQueuedCompletionStatus(port_, 1, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetQueuedCompletionStatus(port_, &bytes, &key, &ov, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  port_ = nullptr;
}

TEST_F(CompletionQueueTest, BadArgumentsFail) {
  HANDLE some_file = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x40));
  SetLastError(0);
  EXPECT_EQ(CreateIoCompletionPort(some_file, nullptr, 1, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateIoCompletionPort(INVALID_HANDLE_VALUE, port_, 1, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD bytes;
  ULONG_PTR key;
  LPOVERLAPPED ov = Tag(8);
  // Queued before the refused calls, so that the last call can show the packet is still there.
  PostQueuedCompletionStatus(port_, 1, 1, nullptr);
  EXPECT_FALSE(GetQueuedCompletionStatus(port_, nullptr, &key, &ov, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ov, nullptr);
  EXPECT_FALSE(GetQueuedCompletionStatus(port_, &bytes, nullptr, &ov, 0));
  // The refused calls took nothing.
  EXPECT_TRUE(GetQueuedCompletionStatus(port_, &bytes, &key, &ov, 0));
  EXPECT_EQ(key, 1u);
}

}  // namespace
}  // namespace win
