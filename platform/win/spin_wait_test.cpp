#include "platform/win/spin_wait.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace win::spin_wait {
namespace {

// Long enough that a correct wait never runs into it, short enough that a lost wake-up fails
// the test instead of hanging it.
constexpr auto kNoHang = std::chrono::seconds(10);

// Holders that sometimes stay inside for a while push the other threads past their spin into
// the futex sleep, so both ways of waiting for the lock are exercised.
TEST(SpinMutexTest, ExcludesEveryOtherHolderAlsoWhenWaitersSleep) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 4000;
  SpinMutex mu;
  int inside = 0;
  long long total = 0;
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<SpinMutex> lock(mu);
        if (++inside != 1) overlaps.fetch_add(1);
        ++total;
        if (i % 500 == t) std::this_thread::sleep_for(std::chrono::microseconds(300));
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(total, static_cast<long long>(kThreads) * kRounds);
  EXPECT_TRUE(mu.try_lock());
  EXPECT_FALSE(mu.try_lock());
  mu.unlock();
}

TEST(ParkTest, ReturnsWhenTheWordDiffersOrTheDeadlinePasses) {
  std::atomic<std::uint32_t> word{1};
  // Not the expected value: no sleep at all.
  Park(word, 0, Clock::time_point::max());
  // A deadline that passed, and one a moment away.
  Park(word, 1, Clock::now() - std::chrono::milliseconds(1));
  Park(word, 1, Clock::now() + std::chrono::milliseconds(5));
  EXPECT_EQ(word.load(), 1u);
}

// The waker changes the word, then wakes: a parker that looked before the change sleeps until
// the wake, one that looks after it does not sleep at all. Either way none is left asleep.
TEST(ParkTest, UnparkWakesEveryParkedThread) {
  constexpr int kParkers = 4;
  auto word = std::make_unique<std::atomic<std::uint32_t>>(0);
  std::atomic<int> woken{0};
  std::vector<std::thread> parkers;
  for (int i = 0; i < kParkers; ++i) {
    parkers.emplace_back([&] {
      const auto give_up = Clock::now() + kNoHang;
      while (word->load() == 0 && Clock::now() < give_up) Park(*word, 0, give_up);
      if (word->load() != 0) woken.fetch_add(1);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  word->store(1);
  Unpark(word.get(), true);
  for (auto& t : parkers) t.join();
  EXPECT_EQ(woken.load(), kParkers);
}

// Spinning never takes the last core: with every spinner's place taken, a spin gives up before
// it looks even once.
TEST(SpinUntilTest, DoesNotSpinWhenEverySpinnerPlaceIsTaken) {
  if (MaxSpinners() == 0) GTEST_SKIP() << "a single core: nothing ever spins";
  std::vector<std::unique_ptr<SpinSlot>> slots;
  for (int i = 0; i < MaxSpinners(); ++i) {
    slots.push_back(std::make_unique<SpinSlot>());
    ASSERT_TRUE(slots.back()->held());
  }
  int looks = 0;
  EXPECT_FALSE(SpinUntil(Clock::time_point::max(), [&] {
    ++looks;
    return true;
  }));
  EXPECT_EQ(looks, 0);
  slots.pop_back();
  EXPECT_TRUE(SpinUntil(Clock::time_point::max(), [&] { return ++looks == 3; }));
}

}  // namespace
}  // namespace win::spin_wait
