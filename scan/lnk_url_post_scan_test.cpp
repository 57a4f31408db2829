// The shortcut and URL post-scan over the repair-provider stand-in: items scanned as provider
// tasks, results gathered per item, threats copied to the deferred queue and reported, and the
// scan logic's connection and repairs.
#include "scan/lnk_url_post_scan.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/libs/com_server/test_file.h"
#include "platform/libs/orvsysrepprov/orvsysrepprov.h"
#include "platform/win/clock.h"
#include "platform/win/modules.h"
#include "scan/scan_fakes_test_support.h"
#include "scan/scan_test_support.h"

namespace {

constexpr char16_t kLnk[] = u"C:\\Users\\User\\Desktop\\Player.lnk";
constexpr char16_t kUrl[] = u"C:\\Users\\User\\Favorites\\Offer.url";
constexpr char16_t kPlain[] = u"C:\\Users\\User\\Downloads\\a.txt";
constexpr char16_t kOther[] = u"C:\\Users\\User\\Downloads\\b.txt";

class LnkUrlPostScanTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    orvsysrepprov::Register(*machine_);
    orvsysrepprov::Reset();
    scan_.set_settings({5000, 0});
    scan_.wait_queue().set_report_observer([this](const ScanReportRecord& r) {
      std::lock_guard<std::mutex> lock(mu_);
      reports_.push_back(r);
    });
    event_.type = kEventFile;
    event_.record = nullptr;
    item_.group = u"shortcuts";
  }
  void TearDown() override {
    EXPECT_TRUE(scan_.Stop());
    EXPECT_TRUE(orvsysrepprov::Drain(20000));
    EXPECT_EQ(orvsysrepprov::LiveObjects(), 0);
    // A task that was still ending kept the DLL from unloading at the last release; it goes
    // once its idle time has passed.
    machine_->clock().SetManual(1000);
    ComModuleCache::ReapIdleModules();
    machine_->clock().Advance(ComModuleCache::kIdleMs + 1);
    ComModuleCache::ReapIdleModules();
    orvsysrepprov::Reset();
    ScanTest::TearDown();
  }

  CScanWaitItem* Item(std::int32_t type, const std::u16string& first, const std::u16string& second) {
    IScanItem* item = nullptr;
    if (type == kScanItemShortcut) item = new CLnkInfo({1, 2, 3}, first, second, event_, item_, &services_);
    if (type == kScanItemUrl) item = new CUrlInfo({1, 2, 3}, first, second, event_, item_, &services_);
    return new CScanWaitItem(type, item);
  }
  // Waits until `n` items are done and no item is left in the map.
  bool WaitDone(int n) {
    return WaitFor([&] { return scan_.done() == n && scan_.MappedItems() == 0 && scan_.pending() == 0; });
  }
  std::vector<ScanReportRecord> Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }

  CLnkUrlPostScan scan_;
  FakeServices services_;
  HipsEvent event_;
  MonitorItem item_;
  std::mutex mu_;
  std::vector<ScanReportRecord> reports_;
};

TEST_F(LnkUrlPostScanTest, CleanItemsAreScannedOneTaskEachAndDropped) {
  EXPECT_FALSE(scan_.QueueItem(Item(kScanItemShortcut, kPlain, kOther))) << "not started";
  ASSERT_TRUE(scan_.Start());
  ASSERT_TRUE(scan_.QueueItem(Item(kScanItemShortcut, kPlain, kOther)));
  ASSERT_TRUE(scan_.QueueItem(Item(kScanItemUrl, kOther, kPlain)));
  ASSERT_TRUE(WaitDone(2));
  EXPECT_EQ(scan_.submitted(kScanItemShortcut), 1);
  EXPECT_EQ(scan_.submitted(kScanItemUrl), 1);
  EXPECT_EQ(scan_.threats(kScanItemShortcut) + scan_.threats(kScanItemUrl), 0);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(orvsysrepprov::InitBags(), (std::vector<orvsysrepprov::Bag>{{{0, "ui4:1836"}, {9, "ui4:3"}}}));
  const std::vector<orvsysrepprov::Bag> expected = {
      {{1, "bstr:C:\\Users\\User\\Downloads\\b.txt|C:\\Users\\User\\Downloads\\a.txt|"}, {0, "ui4:0"}, {1004, "ui4:15"}},
      {{1, "bstr:C:\\Users\\User\\Downloads\\a.txt|C:\\Users\\User\\Downloads\\b.txt|"}, {0, "ui4:1"}, {1004, "ui4:15"}},
  };
  EXPECT_EQ(orvsysrepprov::TaskParams(), expected);

  // Numbering starts again with every Start.
  ASSERT_TRUE(scan_.Stop());
  EXPECT_FALSE(CScanLogic::Instance().connected());
  ASSERT_TRUE(scan_.Start());
  ASSERT_TRUE(scan_.QueueItem(Item(kScanItemShortcut, kPlain, kOther)));
  ASSERT_TRUE(WaitFor([] { return orvsysrepprov::TaskParams().size() == 3; }));
  EXPECT_EQ(orvsysrepprov::TaskParams()[2].at(0), "ui4:0");
}

TEST_F(LnkUrlPostScanTest, ThreatsGoToTheDeferredQueueUnlessTheUserAllowedThem) {
  const std::string test = com_server::TestFileString();
  ASSERT_TRUE(com_server::WriteMachineFile(kLnk, "[shortcut]" + test));
  ASSERT_TRUE(com_server::WriteMachineFile(kUrl, "[InternetShortcut]\r\nURL=" + test));
  ASSERT_TRUE(scan_.Start());
  ASSERT_TRUE(scan_.QueueItem(Item(kScanItemShortcut, kLnk, kPlain)));
  ASSERT_TRUE(WaitDone(1));
  EXPECT_EQ(scan_.threats(kScanItemShortcut), 1);
  ASSERT_TRUE(WaitFor([&] { return Reports().size() == 1; }));
  ScanReportRecord report = Reports()[0];
  EXPECT_EQ(report.U32(ScanReportRecord::kOffType), 0u);
  EXPECT_EQ(report.U32(ScanReportRecord::kOffThreat), 1u);
  EXPECT_EQ(report.Text(ScanReportRecord::kOffFirstPath), kLnk);
  EXPECT_EQ(report.Text(ScanReportRecord::kOffResultText), kLnk);
  EXPECT_EQ(report.Text(ScanReportRecord::kOffText1), kPlain) << "the kind-0 result of the other path";

  ASSERT_TRUE(scan_.QueueItem(Item(kScanItemUrl, kUrl, kPlain)));
  ASSERT_TRUE(WaitDone(2));
  EXPECT_EQ(scan_.threats(kScanItemUrl), 1);
  ASSERT_TRUE(WaitFor([&] { return Reports().size() == 2; }));
  EXPECT_EQ(Reports()[1].U32(ScanReportRecord::kOffType), 1u);
  EXPECT_EQ(Reports()[1].U32(ScanReportRecord::kOffThreat), 1u) << "value 57 = 2";

  // An allow choice of the user: counted as a threat, but no report.
  services_.store.stored_answer = 0;
  ASSERT_TRUE(scan_.QueueItem(Item(kScanItemShortcut, kLnk, kPlain)));
  ASSERT_TRUE(WaitDone(3));
  EXPECT_EQ(scan_.threats(kScanItemShortcut), 2);
  ASSERT_TRUE(WaitFor([&] { return !services_.store.Found().empty(); }));
  ASSERT_TRUE(scan_.Stop());
  EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(LnkUrlPostScanTest, AFailedSubmissionDropsTheItem) {
  struct Case {
    const char* step;
    orvsysrepprov::Faults faults;
    bool no_dll;
  };
  const Case cases[] = {
      {"no provider", {}, true},
      {"Init", {.fail_init = true}, false},
      {"Advise", {.refuse_advise = true}, false},
      {"task factory", {.no_task_factory = true}, false},
      {"CreateTask", {.fail_create_task = true}, false},
      {"SetParam", {.fail_set_param = true}, false},
      {"task start", {.fail_start = true}, false},
  };
  for (const Case& c : cases) {
    orvsysrepprov::Reset();
    orvsysrepprov::SetFaults(c.faults);
    if (c.no_dll) win::UnregisterModule(kSysRepProviderFileName);
    CLnkUrlPostScan scan;
    scan.set_settings({5000, 0});
    ASSERT_TRUE(scan.Start());
    ASSERT_TRUE(scan.QueueItem(Item(kScanItemShortcut, kPlain, kOther)));
    EXPECT_TRUE(WaitFor([&] { return scan.submitted(kScanItemShortcut) == 1 && scan.MappedItems() == 0; })) << c.step;
    EXPECT_EQ(scan.pending(), 0) << c.step;
    EXPECT_TRUE(scan.Stop());
    EXPECT_EQ(orvsysrepprov::LiveObjects(), 0) << c.step;
    EXPECT_EQ(ComModuleCache::EntryCount(), 0) << c.step;
    if (c.no_dll) orvsysrepprov::Register(*machine_);
  }
  // A provider refused after its Init was uninitialised first.
  orvsysrepprov::Reset();
  orvsysrepprov::Faults refuse;
  refuse.refuse_advise = true;
  orvsysrepprov::SetFaults(refuse);
  EXPECT_TRUE(win::FAILED(CScanLogic::Instance().Connect(nullptr)));
  const std::vector<std::string> calls = orvsysrepprov::Calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"Init", "Advise", "UnInit"}));
  CScanLogic::Instance().Disconnect();
}

TEST_F(LnkUrlPostScanTest, ResultsOfNoItemAreDropped) {
  ASSERT_TRUE(scan_.Start());
  FakeProgress progress;
  FakeResult of_no_item({{kResultSequence, 99}}, {{kResultText1, u"x"}, {kResultText4, u"y"}});
  FakeResult lacking({{kResultSequence, 0}}, {{kResultText1, u"x"}});
  // A result without value 4 is refused; one for a number no item holds does nothing.
  EXPECT_EQ(scan_.OnItemResult(&progress, &lacking), win::E_FAIL);
  EXPECT_EQ(scan_.OnItemResult(nullptr, &of_no_item), win::E_FAIL);
  EXPECT_EQ(scan_.OnItemResult(&progress, &of_no_item), win::S_OK);
  EXPECT_EQ(of_no_item.references, 1u) << "dropped, not kept";
  EXPECT_TRUE(scan_.IsItemComplete(99));
  scan_.FinishItem(99);
  EXPECT_EQ(scan_.threats(kScanItemShortcut), 0);
  // A progress object without task parameters is refused.
  EXPECT_EQ(scan_.OnProgress(&progress, nullptr, 1, 1, true), win::E_FAIL);
  EXPECT_EQ(scan_.done(), 0);
}

// Keeps the results of the tasks it is told of.
class KeepResults final : public IWEXScanCallback_New {
 public:
  ~KeepResults() {
    for (IKVSRScanResult* r : results) r->Release();
  }
  win::HRESULT OnProgress(IKVSRScanProgress*, win::BSTR, win::ULONG, win::ULONG, bool last) override {
    if (last) done = true;
    return win::S_OK;
  }
  win::HRESULT OnTaskFinished(win::BSTR, win::ULONG, IKVSRScanResult*) override {
    ++finished;
    return 0;
  }
  win::HRESULT OnItemResult(IKVSRScanProgress*, IKVSRScanResult* result) override {
    result->AddRef();
    results.push_back(result);
    return win::S_OK;
  }
  std::vector<IKVSRScanResult*> results;
  std::atomic<bool> done{false};
  std::atomic<int> finished{0};
};

TEST_F(LnkUrlPostScanTest, RepairsWaitForEveryAnswerWithinTheirBound) {
  CScanLogic& logic = CScanLogic::Instance();
  logic.set_settings({300});
  EXPECT_FALSE(logic.RepairResults({})) << "no results: false at once";
  {
    KeepResults keep;
    logic.SetScanSettings(1836, &keep, 3, 15);
    ASSERT_EQ(logic.Scan({kPlain, kLnk}, 0), win::S_OK);
    ASSERT_TRUE(WaitFor([&] { return keep.done.load(); }));
    ASSERT_EQ(keep.results.size(), 2u);

    EXPECT_TRUE(logic.RepairResults(keep.results));
    EXPECT_EQ(keep.finished, 2);
    orvsysrepprov::Faults faults;
    faults.repair_value = 5;
    orvsysrepprov::SetFaults(faults);
    EXPECT_FALSE(logic.RepairResults(keep.results)) << "a failed repair";
    faults = {};
    faults.silent_repair = true;
    orvsysrepprov::SetFaults(faults);
    EXPECT_FALSE(logic.RepairResults(keep.results)) << "a provider that never answers: the wait ends";
    // An answer that no repair waits for is dropped.
    orvsysrepprov::SetFaults({});
    keep.results[0]->Repair();
    ASSERT_TRUE(orvsysrepprov::Drain(20000));
    // No provider: the repair fails at once.
    logic.Disconnect();
    win::UnregisterModule(kSysRepProviderFileName);
    EXPECT_FALSE(logic.RepairResults(keep.results));
    logic.SetScanSettings(1836, nullptr, 3, 15);
  }
  logic.set_settings({});
  logic.Disconnect();  // the results kept the DLL loaded; TearDown reaps it
}

}  // namespace
