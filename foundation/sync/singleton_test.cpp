#include "foundation/sync/singleton.h"

#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A singleton is built once per process, so a test of its first call runs in a child process
// of its own: the test then holds on a repeated run (--gtest_repeat) as on the first. The
// child's failed expectations are printed and make it exit with 1.
template <class Body>
void InFreshProcess(Body body) {
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

std::atomic<int> g_slow_constructions{0};

class Slow : public KVUtils::CSingleton<Slow> {
 public:
  Slow() {
    ++g_slow_constructions;
    // Keeps the construction open long enough for the other threads to find the word at 1 and take
    // the waiting path.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int value = 42;
};

TEST(SingletonDeathTest, RacingFirstCallsBuildOnceAndAllSeeTheObject) {
  InFreshProcess([] {
    constexpr int kThreads = 16;
    std::latch start(kThreads);
    std::vector<Slow*> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = Slow::Instance();
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_slow_constructions.load(), 1);
    for (Slow* p : got) {
      ASSERT_EQ(p, got[0]);
      ASSERT_NE(reinterpret_cast<std::uintptr_t>(p), 1u);
      EXPECT_EQ(p->value, 42);
    }
    EXPECT_EQ(Slow::Instance(), got[0]);
    EXPECT_EQ(g_slow_constructions.load(), 1);
  });
}

int g_flaky_attempts = 0;

class Flaky : public KVUtils::CSingleton<Flaky> {
 public:
  Flaky() {
    // The count rises before the throw, so the failed attempt is counted too and the retry makes
    // it 2.
    if (++g_flaky_attempts == 1) throw std::runtime_error("first construction fails");
  }
};

TEST(SingletonDeathTest, ThrowingConstructorPropagatesAndALaterCallRetries) {
  InFreshProcess([] {
    EXPECT_THROW(Flaky::Instance(), std::runtime_error);
    Flaky* f = Flaky::Instance();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(g_flaky_attempts, 2);
    EXPECT_EQ(Flaky::Instance(), f);
    EXPECT_EQ(g_flaky_attempts, 2);
  });
}

class First : public KVUtils::CSingleton<First> {
 public:
  // Written to stderr because that is the stream a death test matches its pattern against.
  ~First() override { std::fputs("destroyed First\n", stderr); }
};
class Second : public KVUtils::CSingleton<Second> {
 public:
  ~Second() override { std::fputs("destroyed Second\n", stderr); }
};

TEST(SingletonDeathTest, DestroyedInReverseOrderOfConstructionAtExit) {
  EXPECT_EXIT(
      {
        First::Instance();
        Second::Instance();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "destroyed Second\ndestroyed First");
}

class SelfAsking : public KVUtils::CSingleton<SelfAsking> {
 public:
  // Runs while the word is 1 and this thread is the recorded builder, which leads to the abort
  // instead of an endless wait.
  SelfAsking() { SelfAsking::Instance(); }
};

TEST(SingletonDeathTest, ConstructorAskingForItselfStopsWithAMessage) {
  EXPECT_DEATH(SelfAsking::Instance(), "asked for its own instance");
}

}  // namespace
