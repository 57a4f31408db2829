// What the scan tests share: a fresh machine with the engine stand-in registered and its records
// forgotten, a bounded wait for what the post-scan threads do, and the file event they scan.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "engine/hips_event.h"
#include "foundation/codec/driver_events.h"

#include "platform/libs/wexeng/wexeng.h"
#include "platform/win/machine.h"
#include "scan/com_module_cache.h"

// A file event (or one of `type` with the same record) with the acting image and the target path.
struct FileEvent {
  FileEvent(const std::u16string& image, const std::u16string& target, std::int32_t type = kEventFile) {
    std::memset(&record, 0, sizeof(record));
    std::memcpy(record.image_path, image.data(), image.size() * sizeof(char16_t));
    std::memcpy(record.file_path, target.data(), target.size() * sizeof(char16_t));
    event.type = type;
    event.record = &record;
  }
  DriverEventType3 record;
  HipsEvent event;
};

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
