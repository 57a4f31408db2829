#include "scan/asyn_report_mgr.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/files.h"
#include "platform/win/files_test_support.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/processes.h"

namespace {

void WriteSimFile(const std::u16string& path, const std::string& bytes) { win_testing::WriteMachineFile(path, bytes); }

constexpr std::uint32_t kPid = 2000;

// A process whose executable and five more modules are unsigned files, with one module whose
// file is gone between them.
void AddProcessWithModules(win::Machine& m) {
  win::CreateDirectoryW(u"C:\\Apps", nullptr);
  win::ProcessRecord r;
  r.process_id = kPid;
  r.image_path = u"C:\\Apps\\app.exe";
  r.modules.push_back({u"C:\\Apps\\app.exe", 0x400000, 0x3000});
  WriteSimFile(u"C:\\Apps\\app.exe", "MZ app");
  r.modules.push_back({u"C:\\Apps\\gone.dll", 0x10000000, 0x1000});
  for (int i = 1; i <= 5; ++i) {
    const std::u16string path = u"C:\\Apps\\m" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".dll";
    r.modules.push_back({path, 0x10000000u + 0x100000u * static_cast<unsigned>(i), 0x2000});
    WriteSimFile(path, std::string(static_cast<std::size_t>(i) * 10, 'x'));
  }
  ASSERT_TRUE(win::MachineProcesses(m).Add(r));
}

class AsynReportMgrTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Open();
    mgr.Stop();
  }

  // Holds the worker in the observer until Open(), so that the queue fills.
  void GateWorker() {
    mgr.SetObserver([this](const AsynReportItem&, const std::vector<ModuleRecord>&) {
      std::unique_lock<std::mutex> lock(mu);
      ++handled;
      cv.notify_all();
      cv.wait(lock, [this] { return open; });
    });
  }
  void WaitHandled(int n) {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return handled >= n; }));
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }

  win::ScopedMachine machine;
  CAsynReportMgr mgr;
  std::mutex mu;
  std::condition_variable cv;
  int handled = 0;
  bool open = false;
};

TEST_F(AsynReportMgrTest, RepeatsFoldIntoTheRememberedReport) {
  EXPECT_EQ(mgr.AddReport(u"C:\\a.exe", nullptr, 7, 1, 1, u"x"), 0);  // before Start
  AsynReportItem item;
  EXPECT_FALSE(mgr.RememberedItem(7, &item));

  GateWorker();
  mgr.Start();
  ASSERT_EQ(mgr.state(), CAsynReportMgr::kRunning);
  struct Case {
    const char* what;
    std::function<int()> add;
    int result;
    std::int32_t remembered_id;
    std::uint32_t repeats;
  } cases[] = {
      {"first", [&] { return mgr.AddReport(u"C:\\a.exe", nullptr, 7, 1, 1, u"x"); }, 1, 1, 0},
      {"same id and subject folds", [&] { return mgr.AddReport(u"C:\\a.exe", nullptr, 7, 1, 1, u"y"); }, 0, 1, 1},
      {"subject compared with case", [&] { return mgr.AddReport(u"C:\\A.exe", nullptr, 7, 1, 1, u"x"); }, 1, 1, 0},
      {"another id is queued", [&] { return mgr.AddReport(u"C:\\A.exe", nullptr, 7, 2, 1, u"x"); }, 1, 2, 0},
      {"path report, same target folds",
       [&] { return mgr.AddPathReport(u"x", nullptr, 7, 2, u"C:\\A.exe"); }, 0, 2, 1},
      {"path report, other target queued",
       [&] { return mgr.AddPathReport(u"other", nullptr, 7, 2, u"C:\\A.exe"); }, 1, 2, 0},
      {"detailed report folds without its target",
       [&] {
         return mgr.AddDetailedReport(u"C:\\A.exe", nullptr, 7, 2, u"HKLM\\k", 2, 0, 0, 0, u"d", u"n", u"p");
       },
       0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.add(), c.result);
    ASSERT_TRUE(mgr.RememberedItem(7, &item));
    EXPECT_EQ(item.item_id, c.remembered_id);
    EXPECT_EQ(item.repeat_count, c.repeats);
  }

  // A process that ended is forgotten: the same report for a new process of that id is queued.
  mgr.ForgetProcess(7);
  EXPECT_FALSE(mgr.RememberedItem(7, &item));
  EXPECT_EQ(mgr.AddPathReport(u"other", nullptr, 7, 2, u"C:\\A.exe"), 1);
  Open();
}

TEST_F(AsynReportMgrTest, AFullQueueDropsAndStopDiscardsWhatWaits) {
  GateWorker();
  mgr.Start();
  ASSERT_EQ(mgr.AddReport(u"C:\\a.exe", nullptr, 1, 0, 2, u""), 1);
  WaitHandled(1);  // the worker holds the first report; the rest wait
  for (std::uint32_t key = 2; key < 2 + CAsynReportMgr::kMaxQueued; ++key) {
    ASSERT_EQ(mgr.AddReport(u"C:\\a.exe", nullptr, key, 0, 2, u""), 1);
  }
  EXPECT_EQ(mgr.QueuedCount(), CAsynReportMgr::kMaxQueued);
  EXPECT_EQ(mgr.AddReport(u"C:\\a.exe", nullptr, 500, 0, 2, u""), 0);
  AsynReportItem item;
  EXPECT_FALSE(mgr.RememberedItem(500, &item));  // a dropped report is not remembered

  std::thread stopper([&] { mgr.Stop(); });
  while (mgr.state() == CAsynReportMgr::kRunning) std::this_thread::yield();
  Open();
  stopper.join();
  EXPECT_EQ(mgr.state(), CAsynReportMgr::kStopped);
  EXPECT_EQ(mgr.QueuedCount(), 0u);
  EXPECT_FALSE(mgr.RememberedItem(2, &item));
  EXPECT_LE(handled, static_cast<int>(CAsynReportMgr::kMaxQueued));
  EXPECT_EQ(mgr.AddReport(u"C:\\a.exe", nullptr, 1, 0, 2, u""), 0);  // stopped again
}

// Reports racing Start and Stop from several threads: nothing stays queued or remembered once
// stopped, and concurrent Starts and Stops leave one consistent state.
TEST_F(AsynReportMgrTest, AddsRacingStartAndStopLeaveNothingBehind) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int s = 0; s < 2; ++s) threads.emplace_back([&] { mgr.Start(); });
    std::atomic<bool> go{true};
    for (std::uint32_t t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        for (std::uint32_t i = 0; go.load() && i < 2000; ++i) {
          mgr.AddPathReport(u"t", nullptr, t * 10000 + i, 1, u"C:\\a.exe");
        }
      });
    }
    for (int s = 0; s < 2; ++s) threads.emplace_back([&] { mgr.Stop(); });
    for (auto& th : threads) th.join();
    mgr.Stop();
    EXPECT_EQ(mgr.state(), CAsynReportMgr::kStopped);
    EXPECT_EQ(mgr.QueuedCount(), 0u);
    AsynReportItem item;
    for (std::uint32_t t = 0; t < 3; ++t) EXPECT_FALSE(mgr.RememberedItem(t * 10000, &item));
  }
}

TEST_F(AsynReportMgrTest, TheWorkerGathersUnrecognisedModulesOfProcessReports) {
  AddProcessWithModules(*machine);
  std::vector<std::pair<AsynReportItem, std::vector<ModuleRecord>>> seen;
  mgr.SetObserver([&](const AsynReportItem& item, const std::vector<ModuleRecord>& modules) {
    std::lock_guard<std::mutex> lock(mu);
    seen.emplace_back(item, modules);
    ++handled;
    cv.notify_all();
  });
  mgr.Start();
  ASSERT_EQ(mgr.AddReport(u"C:\\Apps\\app.exe", nullptr, kPid, 3, 1, u"C:\\t.txt"), 1);
  ASSERT_EQ(mgr.AddReport(u"C:\\Apps\\app.exe", nullptr, kPid, 4, 2, u"C:\\t.txt"), 1);  // kind 2: no walk
  ASSERT_EQ(mgr.AddReport(u"C:\\x.exe", nullptr, 4444, 3, 1, u""), 1);                  // no such process
  WaitHandled(3);
  mgr.Stop();
  ASSERT_EQ(seen.size(), 3u);
  // The first four unrecognised modules are kept (the missing file is not one), then the acting
  // program itself is taken out of them.
  std::vector<std::u16string> paths;
  for (const ModuleRecord& m : seen[0].second) paths.push_back(m.path);
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"C:\\Apps\\m1.dll", u"C:\\Apps\\m2.dll", u"C:\\Apps\\m3.dll"}));
  ASSERT_FALSE(seen[0].second.empty());
  EXPECT_EQ(seen[0].second[1].size, 20u);
  EXPECT_TRUE(seen[1].second.empty());
  EXPECT_TRUE(seen[2].second.empty());
}

TEST(CollectModulesTest, AtMostFourAreKeptAndAnEndedProcessGivesNone) {
  win::ScopedMachine machine;
  AddProcessWithModules(*machine);
  std::vector<ModuleRecord> modules;
  ASSERT_EQ(CollectProcessModules(kPid, &modules), 1);
  ASSERT_EQ(modules.size(), 6u);  // the executable and five modules; the missing file is left out
  EXPECT_EQ(modules[0].path, u"C:\\Apps\\app.exe");
  EXPECT_EQ(modules[5].path, u"C:\\Apps\\m5.dll");

  CollectUnrecognisedModules(kPid, &modules);
  ASSERT_EQ(modules.size(), 4u);
  EXPECT_EQ(modules[3].path, u"C:\\Apps\\m3.dll");
  EXPECT_EQ(modules[3].size, 30u);

  ASSERT_TRUE(win::MachineProcesses(*machine).Remove(kPid));
  modules.assign(2, ModuleRecord{u"stale", {}, 0});
  EXPECT_EQ(CollectProcessModules(kPid, &modules), 0);
  EXPECT_TRUE(modules.empty());
  modules.assign(2, ModuleRecord{u"stale", {}, 0});
  CollectUnrecognisedModules(kPid, &modules);
  EXPECT_TRUE(modules.empty());
}

TEST(DevicePathToDrivePathTest, AWholeDeviceNameBecomesItsDrive) {
  win::ScopedMachine machine;
  // Drives C: to L:, so that L: is "\Device\HarddiskVolume10".
  for (char letter = 'd'; letter <= 'l'; ++letter) {
    std::filesystem::create_directory(machine->root() / std::string(1, letter));
  }
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"\\Device\\HarddiskVolume1\\Apps\\a.dll", u"C:\\Apps\\a.dll"},
      {u"\\device\\harddiskvolume1\\a.dll", u"C:\\a.dll"},
      {u"\\Device\\HarddiskVolume1", u"C:"},
      {u"\\Device\\HarddiskVolume10\\a.dll", u"L:\\a.dll"},  // not C: with "0\a.dll"
      {u"\\Device\\HarddiskVolume1x\\a.dll", u"\\Device\\HarddiskVolume1x\\a.dll"},
      {u"\\Device\\Mup\\server\\a.dll", u"\\Device\\Mup\\server\\a.dll"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    std::u16string path = c.in;
    DevicePathToDrivePath(&path);
    EXPECT_EQ(path, c.out);
  }
}

}  // namespace
