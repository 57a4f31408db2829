#include "scan/cloud_manager.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/sync_objects.h"
#include "scan/cloud_heartbeat.h"

namespace {

TEST(CloudManagerTest, StartEnablesOnceWithAPeriodOfAtLeastFifteenMinutes) {
  win::ScopedMachine machine;
  CCloudManager manager;
  EXPECT_FALSE(manager.enabled());
  EXPECT_EQ(manager.size_limit(), 0x6400000u);
  CloudManagerSettings settings;
  settings.request_setting = 50;
  settings.timer_period_ms = 60000;
  EXPECT_EQ(manager.Start(settings), 1);
  EXPECT_TRUE(manager.enabled());
  EXPECT_TRUE(manager.thread_started());
  EXPECT_EQ(manager.timer_period_ms(), 900000u);
  EXPECT_EQ(manager.size_limit(), 0x6400000u);  // 0 keeps it

  // A second Start takes the settings but not the period, and starts no second thread.
  settings.request_setting = 70;
  settings.timer_period_ms = 2000000;
  settings.size_limit = 4096;
  manager.CountFailure();
  EXPECT_EQ(manager.IsHealthy(), 0);
  EXPECT_EQ(manager.Start(settings), 1);
  EXPECT_EQ(manager.IsHealthy(), 1);
  EXPECT_EQ(manager.request_setting(), 70u);
  EXPECT_EQ(manager.size_limit(), 4096u);
  EXPECT_EQ(manager.timer_period_ms(), 900000u);

  manager.Stop();  // joins the timer thread
  EXPECT_FALSE(manager.alive());
  manager.Stop();  // once only: nothing is closed twice
}

TEST(CloudManagerTest, StopOfANeverStartedManagerReturns) {
  win::ScopedMachine machine;
  CCloudManager manager;
  manager.Stop();
  EXPECT_FALSE(manager.alive());
  EXPECT_EQ(manager.Start(CloudManagerSettings{}), 1);  // enabled, but no thread after Stop
  EXPECT_FALSE(manager.thread_started());
}

// More than three failures refuse queries for 900,000 ms after the last one; the tick
// difference is taken across the wrap of the 32-bit tick count.
TEST(CloudManagerTest, FailuresBackOffForFifteenMinutesAcrossTheTickWrap) {
  const struct {
    const char* what;
    std::uint32_t last, now;
    bool admitted;
  } cases[] = {
      {"at 900,000 ms refused", 1000, 901000, false},
      {"at 900,001 ms admitted", 1000, 901001, true},
      {"across the wrap, 900,000 ms", 0xFFFFFF00u, 0xFFFFFF00u + 900000u, false},
      {"across the wrap, 900,001 ms", 0xFFFFFF00u, 0xFFFFFF00u + 900001u, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CCloudManager manager;
    ASSERT_TRUE(manager.AdmitQuery(c.last));
    for (int i = 0; i < 4; ++i) manager.CountFailure();
    EXPECT_EQ(manager.AdmitQuery(c.now), c.admitted);
    EXPECT_TRUE(manager.degraded());
    EXPECT_EQ(manager.failures(), c.admitted ? 0u : 4u);
  }
  CCloudManager manager;
  for (int i = 0; i < 3; ++i) manager.CountFailure();
  EXPECT_TRUE(manager.AdmitQuery(5));  // three failures do not back off
  EXPECT_FALSE(manager.degraded());
}

TEST(CloudManagerTest, AnswersAreCountedPerItemAndCode) {
  CCloudManager manager;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        manager.CountAnswer(7, 1);
        manager.CountAnswer(7, 2);
        manager.CountAnswer(7, 3);  // no such code: nothing
      }
    });
  }
  for (auto& th : threads) th.join();
  CCloudManager::AnswerCounts counts;
  ASSERT_TRUE(manager.GetAnswerCounts(7, &counts));
  EXPECT_EQ(counts.counts[0], 0u);
  EXPECT_EQ(counts.counts[1], 400u);
  EXPECT_EQ(counts.counts[2], 400u);
  EXPECT_EQ(manager.CountAnswer(8, 5), 1);
  EXPECT_FALSE(manager.GetAnswerCounts(8, &counts));
}

}  // namespace

namespace {

TEST(CloudHeartBeatTest, ItsNamedTimerIsReleasedByTheOneStop) {
  win::ScopedMachine machine;
  CCloudHeartBeat heartbeat;
  ASSERT_NE(heartbeat.timer(), nullptr);
  // The name is held: a second creation opens the same timer.
  const win::HANDLE again = win::CreateWaitableTimerW(nullptr, win::FALSE, CCloudHeartBeat::kTimerName);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  win::CloseHandle(again);

  const struct {
    std::uint32_t bit;
    bool present;
  } actions[] = {{2, true}, {8, true}, {16, true}, {1, false}, {4, false}};
  for (const auto& a : actions) EXPECT_EQ(heartbeat.ActionOf(a.bit) != nullptr, a.present) << a.bit;
  EXPECT_EQ((heartbeat.*heartbeat.ActionOf(8))(0, 0), 1);
  EXPECT_EQ((heartbeat.*heartbeat.ActionOf(16))(0, 0), 1);

  heartbeat.Stop();
  EXPECT_TRUE(heartbeat.stopped());
  EXPECT_EQ(heartbeat.timer(), nullptr);
  heartbeat.Stop();  // once only
}

}  // namespace
