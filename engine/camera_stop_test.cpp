// Camera openings on the camera plug-in's thread while the engine stops: every report is
// answered, none reaches the engine after Stop has closed it, and the plug-in's thread is
// joined before its client goes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "drivers/cpm_driver_mgr.h"
#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/hips_client_mode.h"
#include "platform/libs/com_server/test_file.h"
#include "platform/libs/ostler/ostler.h"
#include "platform/libs/vellumry/vellumry.h"
#include "platform/libs/vidov/vidov.h"
#include "platform/win/machine.h"
#include "platform/win/stand_in_calls.h"

namespace {

constexpr char16_t kHostFolder[] = u"C:\\Program Files\\Varnholt\\1.0.0.1\\";

// Matches the factory signature SetDriverMgrFactory takes; the context argument is the nullptr
// passed beside it and goes unread.
CDriverMgr* CameraOnly(void*) { return new CDriverMgr(1, {{4, new CCpmDriverMgr(1)}}); }

TEST(CameraStop, OpeningsRacingStopAreAnsweredAndTheThreadIsJoined) {
  win::ScopedMachine machine;
  ostler::Register(*machine);
  vellumry::Register(*machine);
  vidov::Reset();
  vidov::Register(*machine);
  // The client mode is a process-wide singleton, so a configuration set by an earlier test in the
  // same binary would still be there when Init runs.
  HipsClientMode::Instance()->config = nullptr;
  ASSERT_TRUE(com_server::WriteMachineFile(std::u16string(kHostFolder) + u"plugins\\VIDov.dll", "MZ"));
  ASSERT_TRUE(com_server::WriteMachineFile(std::u16string(kHostFolder) + u"derur.sys", "MZ"));
  auto engine = std::make_unique<CBulwark>();
  engine->SetDriverMgrFactory(&CameraOnly, nullptr);
  ASSERT_EQ(engine->Init(), 1);
  ASSERT_EQ(engine->Start(), 1);
  ASSERT_TRUE(vidov::Running());
  ASSERT_EQ(engine->SetMonitorFlags(1), 1);

  std::atomic<bool> go{true};
  std::atomic<int> answered{0};
  std::vector<std::thread> reporters;
  for (int t = 0; t < 4; ++t) {
    // The loop variable t is captured by value because it changes while the threads run; go and
    // answered are shared by reference and outlive the join.
    reporters.emplace_back([&, t] {
      while (go.load()) {
        if (vidov::ReportCameraOpen(200 + t, u"C:\\Tools\\cam.exe")) ++answered;
      }
    });
  }
  while (answered.load() < 20) std::this_thread::yield();
  // At least 20 reports have been answered and go is still true, so Stop runs while the four
  // threads keep reporting. The checks up to the join are EXPECT: an ASSERT would return with
  // joinable threads, and their destructors would end the process.
  EXPECT_EQ(engine->Stop(), 1);
  EXPECT_FALSE(vidov::Running());
  go = false;
  for (std::thread& t : reporters) t.join();
  // Counted before UnInit, so the single CpmUninit call is already made by the time Stop has
  // returned.
  EXPECT_EQ(win::CountStandInCalls(*machine, "VIDov.dll", "CpmUninit"), 1u);
  EXPECT_EQ(engine->UnInit(), 1);
  vidov::Reset();
}

}  // namespace
