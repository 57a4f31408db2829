/*
 * Checks CLock and CAutoLock from a second thread, since the owning thread could enter a held
 * section again.
 */
#include "foundation/sync/lock.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(AutoLock, LeavesTheSectionWhenAnExceptionPasses) {
  CLock lock;
  try {
    CAutoLock hold(lock);
    throw std::runtime_error("leave the scope");
  } catch (const std::runtime_error&) {
  }
  std::atomic<bool> entered{false};
  std::thread other([&] {
    CAutoLock hold(lock);
    entered = true;
  });
  // If the exception had left the section held, this join would never return.
  other.join();
  EXPECT_TRUE(entered);
}

TEST(AutoLock, IsReentrantOnOneThreadAndExcludesOthers) {
  CLock lock;
  CAutoLock outer(lock);
  {
    CAutoLock inner(lock);  // a critical section may be entered again by its owner
  }
  // Starts true so that only a refused attempt on the other thread clears it.
  bool other_got_it = true;
  std::thread other([&] { other_got_it = win::TryEnterCriticalSection(lock.get()) != 0; });
  other.join();
  EXPECT_FALSE(other_got_it);
}

}  // namespace
