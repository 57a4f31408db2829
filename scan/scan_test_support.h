// What the scan tests share: a fresh machine with the engine stand-in registered and its records
// forgotten, and a bounded wait for what the post-scan threads do.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/libs/wexeng/wexeng.h"
#include "platform/win/machine.h"
#include "scan/com_module_cache.h"

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wexeng::Register(*machine_);
    wexeng::Reset();
  }
  void TearDown() override {
    wexeng::ReleaseScans();
    EXPECT_EQ(ComModuleCache::EntryCount(), 0) << "a module stayed in the cache";
    wexeng::Reset();
  }

  // Polls `done` for up to 20 s (the machine is shared and may be slow).
  static bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  win::ScopedMachine machine_;
};
