/*
 * Four threads each raise a plain counter 10000 times inside a doubly entered section, so a total
 * of 40000 shows both exclusion and re-entry.
 */
#include "platform/libs/tessel/critical_section.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(CriticalSection, ExcludesOtherThreadsAndLetsTheOwnerReenter) {
  utils::CCriticalSection section;
  long counter = 0;  // deliberately not atomic: only the section keeps the increments whole
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        section.Enter();
        section.Enter();
        ++counter;
        // Ownership ends only with the second Leave, matching two Enters.
        section.Leave();
        section.Leave();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
