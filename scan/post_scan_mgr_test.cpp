// The file post-scan: the manager's start and stop over its four workers, admission of paths by
// hash bucket, and how a worker gathers queued paths into batches for the engine.
#include "scan/post_scan_mgr.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/hips_event.h"
#include "foundation/codec/driver_events.h"
#include "platform/libs/com_server/test_file.h"
#include "platform/win/modules.h"
#include "platform/win/path_text.h"
#include "scan/scan_test_support.h"

namespace {

using PostScanTest = ScanTest;

// The paths of every scan bag, and its batch number.
struct Batch {
  std::uint32_t number;
  std::vector<std::string> paths;
};

std::vector<Batch> Batches() {
  std::vector<Batch> out;
  for (const wexeng::Bag& bag : wexeng::ScanBags()) {
    Batch b{static_cast<std::uint32_t>(std::stoul(bag.at(0).substr(4))), {}};
    std::string text = bag.at(1).substr(5);
    for (std::size_t start = 0;;) {
      const std::size_t bar = text.find('|', start);
      b.paths.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    out.push_back(b);
  }
  return out;
}

std::u16string NumberedPath(int i) {
  const std::string n = std::to_string(i);
  return u"C:\\Data\\f" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"_" +
         std::u16string(n.begin(), n.end());
}

TEST_F(PostScanTest, StartConnectsFourWorkersThroughOneModuleEntry) {
  {
    CPostScanMgr mgr;
    ASSERT_TRUE(mgr.Start());
    EXPECT_TRUE(mgr.started());
    const std::vector<wexeng::Bag> expected = {
        {{0, "ui4:1812"}, {9, "ui4:3"}, {4, "i4:0"}},
        {{0, "ui4:1828"}, {9, "ui4:3"}, {4, "i4:0"}},
        {{0, "ui4:1829"}, {9, "ui4:3"}, {4, "i4:0"}},
        {{0, "ui4:1841"}, {9, "ui4:1"}, {4, "i4:0"}},
    };
    EXPECT_EQ(wexeng::InitBags(), expected);
    ASSERT_EQ(ComModuleCache::EntryCount(), 1);
    EXPECT_EQ(ComModuleCache::References(mgr.worker(0).engine() ? win::GetModuleHandleW(u"WEXEng.dll") : nullptr), 4);
    // A second Start while running is refused by the running workers; the manager then stays
    // closed to the handlers until Stop, which stops them all.
    EXPECT_FALSE(mgr.Start());
    EXPECT_FALSE(mgr.started());
    EXPECT_TRUE(mgr.worker(3).started());
    EXPECT_TRUE(mgr.Stop());
    EXPECT_FALSE(mgr.worker(3).started());
    EXPECT_EQ(ComModuleCache::EntryCount(), 0) << "freed at the last release";
    EXPECT_EQ(wexeng::LiveObjects(), 0);
    EXPECT_TRUE(mgr.Stop()) << "stopping again touches nothing";
  }
}

TEST_F(PostScanTest, AStartFailingAtTheThirdWorkerLeavesTheManagerIdleUntilStop) {
  wexeng::Faults faults;
  faults.fail_init_at = 3;
  wexeng::SetFaults(faults);
  CPostScanMgr mgr;
  EXPECT_FALSE(mgr.Start());
  EXPECT_FALSE(mgr.started());
  EXPECT_TRUE(mgr.worker(0).started());
  EXPECT_TRUE(mgr.worker(1).started());
  EXPECT_FALSE(mgr.worker(2).started());
  FileEvent e(u"C:\\Tools\\x.exe", u"C:\\Data\\a.txt");
  EXPECT_EQ(mgr.ScanObjectFile(&e.event), 0) << "nothing is admitted while not enabled";
  EXPECT_EQ(mgr.ScanSubjectAndObjectFiles(&e.event), 0);
  EXPECT_TRUE(mgr.Stop());
  EXPECT_FALSE(mgr.worker(0).started());
  EXPECT_EQ(ComModuleCache::EntryCount(), 1) << "W2's module reference stays until the worker goes";
}

TEST_F(PostScanTest, ScanOperationsAdmitTheirPathsToTheirWorkers) {
  CPostScanMgr mgr;
  ASSERT_TRUE(mgr.Start());
  FileEvent e(u"C:\\Tools\\x.exe", u"C:\\Data\\a.txt");
  FileEvent registry(u"C:\\Tools\\x.exe", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Run", kEventRegistry);
  EXPECT_EQ(mgr.ScanObjectFile(&registry.event), 0);
  EXPECT_EQ(mgr.ScanSubjectAndObjectFiles(&registry.event), 0);
  EXPECT_EQ(mgr.queued_paths(), 0);

  EXPECT_EQ(mgr.ScanObjectFile(&e.event), 1);
  EXPECT_EQ(mgr.queued_paths(), 1);
  EXPECT_EQ(mgr.ScanSubjectAndObjectFiles(&e.event), 1);
  EXPECT_EQ(mgr.queued_paths(), 3);
  EXPECT_EQ(mgr.ScanEventFiles(&e.event), 1);
  EXPECT_EQ(mgr.queued_paths(), 3) << "the count handler counts for itself";
  ASSERT_TRUE(WaitFor([] { return wexeng::Results().size() == 5; }));
  std::map<std::uint32_t, std::vector<std::string>> by_scene;
  for (const wexeng::ScanResult& r : wexeng::Results()) {
    by_scene[r.scene_id].push_back(win::path_text::ProfileUtf8(r.path));
  }
  EXPECT_EQ(by_scene[1812], (std::vector<std::string>{"C:\\Data\\a.txt"}));
  EXPECT_EQ(by_scene[1828], (std::vector<std::string>{"C:\\Tools\\x.exe"}));
  EXPECT_EQ(by_scene[1829], (std::vector<std::string>{"C:\\Data\\a.txt"}));
  EXPECT_EQ(by_scene[1841], (std::vector<std::string>{"C:\\Tools\\x.exe", "C:\\Data\\a.txt"}));
  EXPECT_TRUE(mgr.Stop());
}

TEST_F(PostScanTest, ABucketAdmitsFivePathsBetweenTwoStarts) {
  // A path of another text in the same bucket counts against it too.
  const std::u16string first = u"C:\\Data\\f0";
  std::uint32_t bucket = 0;
  ASSERT_TRUE(CPostScanMgr::PathBucketOf(first.c_str(), &bucket));
  std::u16string twin;
  for (int i = 1; twin.empty(); ++i) {
    std::u16string candidate = NumberedPath(i);
    std::uint32_t b = 0;
    CPostScanMgr::PathBucketOf(candidate.c_str(), &b);
    if (b == bucket) twin = candidate;
  }
  EXPECT_FALSE(CPostScanMgr::PathBucketOf(nullptr, &bucket));

  CPostScanMgr mgr;
  ASSERT_TRUE(mgr.Start());
  FileEvent a(u"C:\\Tools\\x.exe", first);
  FileEvent b(u"C:\\Tools\\x.exe", twin);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mgr.ScanObjectFile(&a.event), 1) << i;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(mgr.ScanObjectFile(&b.event), 1) << i;
  EXPECT_EQ(mgr.ScanObjectFile(&a.event), 0) << "the sixth admission into the bucket";
  EXPECT_EQ(mgr.ScanObjectFile(&b.event), 0);
  EXPECT_EQ(mgr.queued_paths(), 5);
  ASSERT_TRUE(mgr.Stop());
  ASSERT_TRUE(mgr.Start());
  EXPECT_EQ(mgr.queued_paths(), 0);
  EXPECT_EQ(mgr.ScanObjectFile(&a.event), 1) << "Stop and Start empty the table";
  EXPECT_TRUE(mgr.Stop());
}

TEST_F(PostScanTest, QueuedPathsGoOutInBatchesOfAtMostTwentyInOrder) {
  struct Case {
    int paths;
    std::vector<std::size_t> batches;  // sizes after the batch that held the thread
  };
  const Case cases[] = {
      {1, {1}},
      {20, {20}},
      {25, {20, 5}},
      // More than the semaphore's 100 signals: the thread keeps taking while paths are queued.
      {150, {20, 20, 20, 20, 20, 20, 20, 10}},
  };
  for (const Case& c : cases) {
    wexeng::Reset();
    wexeng::Faults hold;
    hold.hold_scans = true;
    wexeng::SetFaults(hold);
    CFilePostScan worker;
    ASSERT_TRUE(worker.Start(1812, 3));
    worker.QueuePath(u"C:\\Data\\first");
    ASSERT_TRUE(WaitFor([] { return wexeng::ScanBags().size() == 1; })) << "the first batch holds the thread";
    std::vector<std::string> queued;
    for (int i = 0; i < c.paths; ++i) {
      worker.QueuePath(NumberedPath(i));
      queued.push_back(win::path_text::ProfileUtf8(NumberedPath(i)));
    }
    wexeng::ReleaseScans();
    ASSERT_TRUE(WaitFor([&] { return wexeng::Results().size() == static_cast<std::size_t>(c.paths + 1); }))
        << c.paths << " paths";
    const std::vector<Batch> batches = Batches();
    ASSERT_EQ(batches.size(), c.batches.size() + 1) << c.paths << " paths";
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < c.batches.size(); ++i) {
      EXPECT_EQ(batches[i + 1].number, i + 1) << c.paths << " paths";
      EXPECT_EQ(batches[i + 1].paths.size(), c.batches[i]) << c.paths << " paths, batch " << i + 1;
      sent.insert(sent.end(), batches[i + 1].paths.begin(), batches[i + 1].paths.end());
    }
    EXPECT_EQ(sent, queued) << "in queue order";
    EXPECT_EQ(worker.QueuedPaths(), 0u);
    EXPECT_TRUE(worker.Stop());
  }
}

TEST_F(PostScanTest, NothingIsSentOnATimeOutAndAStopBeforeStartTouchesNothing) {
  CFilePostScan idle;
  EXPECT_TRUE(idle.Stop());
  EXPECT_EQ(idle.ScanBatch(0, {u"C:\\x"}), win::E_FAIL) << "not started: dropped";
  CFilePostScan worker;
  worker.set_settings(PostScanSettings{10});
  ASSERT_TRUE(worker.Start(1812, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several time-outs
  EXPECT_TRUE(wexeng::ScanBags().empty());
  EXPECT_TRUE(worker.Stop());
}

TEST_F(PostScanTest, SubmissionsThatFailAreDroppedAndTheWorkerGoesOn) {
  CFilePostScan worker;
  ASSERT_TRUE(worker.Start(1812, 3));
  EXPECT_EQ(CFilePostScan::SubmitScan(u"", &worker, 0), win::E_INVALIDARG);
  EXPECT_EQ(CFilePostScan::SubmitScan(nullptr, &worker, 0), win::E_INVALIDARG);
  EXPECT_EQ(worker.ScanBatch(0, {u""}), win::E_INVALIDARG) << "one empty path";
  EXPECT_TRUE(wexeng::ScanBags().empty()) << "refused without an engine call";
  win::FailBstrAllocations(1);
  EXPECT_EQ(CFilePostScan::SubmitScan(u"C:\\x", &worker, 0), win::E_OUTOFMEMORY);
  // The engine's refusal is returned; the thread keeps running.
  wexeng::Faults refuse;
  refuse.scan_result = win::E_ACCESSDENIED;
  wexeng::SetFaults(refuse);
  EXPECT_EQ(CFilePostScan::SubmitScan(u"C:\\x", &worker, 0), win::E_ACCESSDENIED);
  wexeng::SetFaults({});
  ASSERT_TRUE(com_server::WriteMachineFile(u"C:\\Users\\User\\Downloads\\eicar.com", com_server::TestFileString() + "\r\n"));
  ASSERT_TRUE(com_server::WriteMachineFile(u"C:\\Users\\User\\Downloads\\long.com",
                                           com_server::TestFileString() + std::string(61, ' ')));
  worker.QueuePath(u"C:\\Users\\User\\Downloads\\eicar.com");
  ASSERT_TRUE(WaitFor([] { return wexeng::EventsDelivered() == 1; }));
  worker.QueuePath(u"C:\\Users\\User\\Downloads\\long.com");
  worker.QueuePath(u"C:\\Users\\User\\Downloads\\missing.com");
  ASSERT_TRUE(WaitFor([] { return wexeng::Results().size() == 3; }));
  const std::vector<wexeng::ScanResult> results = wexeng::Results();
  EXPECT_EQ(results[0].threat, wexeng::kThreatName);
  EXPECT_EQ(results[0].scene_id, 1812u);
  EXPECT_EQ(results[0].kind, 3u);
  EXPECT_EQ(results[1].threat, "") << "129 bytes is no test file";
  EXPECT_FALSE(results[2].readable);
  EXPECT_TRUE(worker.Stop());
}

}  // namespace
