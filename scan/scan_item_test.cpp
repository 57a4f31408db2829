// Shortcut and URL items: when they hold a threat, the report they fill, the record copy they
// keep, and what they store, find and log through the engine's services.
#include "scan/scan_item.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/codec/driver_events.h"
#include "scan/scan_fakes_test_support.h"
#include "scan/scan_wait_queue.h"

namespace {

constexpr char16_t kLnk[] = u"C:\\Users\\User\\Desktop\\Player.lnk";
constexpr char16_t kTarget[] = u"C:\\Users\\User\\Downloads\\player.exe";

// A file event whose record holds the acting image and the target.
struct FileEvent {
  FileEvent() {
    // The texts below that are copied without a terminator end at these zeros.
    std::memset(&record, 0, sizeof(record));
    const std::u16string image = u"C:\\Windows\\explorer.exe";
    std::memcpy(record.image_path, image.data(), image.size() * 2);
    // The size of the array includes its terminator, unlike the string sizes used for the other
    // two texts.
    std::memcpy(record.file_path, kLnk, sizeof(kLnk));
    const std::u16string second = u"C:\\second";
    std::memcpy(record.second_path, second.data(), second.size() * 2);
    event.type = kEventFile;
    // The event points into this same struct, so a copied FileEvent would still refer to the
    // record of the one it came from.
    event.record = &record;
  }
  DriverEventType3 record;
  HipsEvent event;
};

// The valid type 2 and the group come back in the store's search text and in the saved choice
// record.
MonitorItem Item() {
  MonitorItem m;
  m.id = 5001;
  m.group = u"shortcut protection";
  m.PolicyValidType = 2;
  return m;
}

// This result carries no verdict, so it can't make an item a threat; it only supplies the value
// and the text of the report.
FakeResult* Kind0(win::ULONG value) {
  return new FakeResult({{kResultKind, 0}, {kResultValue100, value}}, {{kResultText1, u"kind-0 text"}});
}
// Both texts are present, so a report that took the text of the wrong kind would show up in the
// comparison.
FakeResult* OwnKind(win::ULONG kind, win::ULONG verdict) {
  return new FakeResult({{kResultKind, kind}, {kResultVerdict, verdict}},
                        {{kResultLnkText, u"shortcut result"}, {kResultUrlText, u"URL result"}});
}

// Takes over the creator's reference of each result. The FileEvent dies on return, so later checks
// of record texts depend on the item's own copy.
template <class T>
std::unique_ptr<T> MakeItem(FakeServices* services, std::vector<FakeResult*> results) {
  FileEvent e;
  auto item = std::make_unique<T>(CScanItemBase::Ids{1, 22, 333}, kLnk, kTarget, e.event, Item(), services);
  std::vector<std::u16string> paths;
  item->GetScanPaths(&paths);
  EXPECT_EQ(paths, (std::vector<std::u16string>{kTarget, kLnk})) << "second path first";
  for (FakeResult* r : results) {
    item->AddResult(r);
    // GetScanPaths set the pending count to 2, so two results bring it to 0, while a single one
    // leaves 1.
    item->ResultDone();
    // The item took its own reference in AddResult, so the result now lives as long as the item
    // does, unless the test holds another.
    r->Release();
  }
  return item;
}

TEST(ScanItemTest, ThreatsAndTheirReports) {
  struct Case {
    const char* what;
    bool url;
    std::vector<FakeResult*> results;
    // This is kept apart from report_threat because the two can differ: a shortcut with verdict 3
    // is a threat, yet its report says 0.
    bool threat;
    std::uint32_t report_threat;
    std::u16string result_text;  // at 1060
  };
  std::vector<Case> cases;
  // Neither result is of the item's own kind, so there is no threat, while the report's flag keeps
  // its starting value 1. The value 7 replaces 9.
  cases.push_back({"two kind-0 results (the last counts)", false, {Kind0(9), Kind0(7)}, false, 1, u""});
  cases.push_back({"shortcut 57 = 1", false, {OwnKind(1, 1), Kind0(7)}, true, 1, u"shortcut result"});
  cases.push_back({"shortcut 57 = 3", false, {OwnKind(1, 3), Kind0(7)}, true, 0, u"shortcut result"});
  cases.push_back({"URL 57 = 1 clears the flag", true, {OwnKind(2, 1), Kind0(7)}, true, 0, u"URL result"});
  cases.push_back({"URL 57 = 2", true, {OwnKind(2, 2), Kind0(7)}, true, 1, u"URL result"});
  // Kind 2 is neither the shortcut's own kind nor 0, so the walk passes over it and the result
  // text stays empty.
  cases.push_back({"a URL result of a shortcut item", false, {OwnKind(2, 2), Kind0(7)}, false, 1, u""});
  // The threat check needs two results, but the report is filled from whatever is there.
  cases.push_back({"one result of two", false, {Kind0(7)}, false, 1, u""});
  FakeServices services;
  for (Case& c : cases) {
    std::unique_ptr<CScanItemBase> item;
    if (c.url) {
      item = MakeItem<CUrlInfo>(&services, c.results);
    } else {
      item = MakeItem<CLnkInfo>(&services, c.results);
    }
    EXPECT_EQ(item->IsThreat(), c.threat) << c.what;
    ScanReportRecord report;
    const bool walked = item->FillReport(&report);
    // CUrlInfo runs the same walk and then returns false, so its fields are checked below just
    // like a shortcut's.
    EXPECT_EQ(walked, !c.url) << c.what << ": a shortcut reports a complete walk, a URL never";
    EXPECT_EQ(report.U32(ScanReportRecord::kOffType), c.url ? 1u : 0u) << c.what;
    EXPECT_EQ(report.U32(ScanReportRecord::kOffThreat), c.report_threat) << c.what;
    EXPECT_EQ(item->threat_flag(), static_cast<std::int32_t>(c.report_threat)) << c.what;
    EXPECT_EQ(report.U32(ScanReportRecord::kOffId2), 22u);
    EXPECT_EQ(report.U32(ScanReportRecord::kOffId3), 333u);
    EXPECT_EQ(report.Text(ScanReportRecord::kOffSecondPath), kTarget);
    EXPECT_EQ(report.Text(ScanReportRecord::kOffFirstPath), kLnk);
    EXPECT_EQ(report.Text(ScanReportRecord::kOffResultText), c.result_text) << c.what;
    EXPECT_EQ(report.U32(ScanReportRecord::kOffValue100), 7u) << c.what;
    EXPECT_EQ(report.Text(ScanReportRecord::kOffText1), u"kind-0 text") << c.what;
    EXPECT_EQ(report.U32(2100), 0u);
    EXPECT_EQ(report.U32(2104), 0u);
  }
  // Without results: nothing but zeros.
  auto empty = MakeItem<CLnkInfo>(&services, {});
  ScanReportRecord report;
  EXPECT_FALSE(empty->FillReport(&report));
  EXPECT_FALSE(empty->IsThreat());
  // Equality with a new record shows that not even the ids and paths are written when there are no
  // results.
  EXPECT_EQ(report.bytes(), ScanReportRecord().bytes());
}

TEST(ScanItemTest, ACopyKeepsItsOwnRecordAndAReferenceOnEachResult) {
  FakeServices services;
  FakeResult* result = OwnKind(1, 1);
  // Without this reference the result could be deleted along with the items, and its count could
  // not be read afterwards.
  result->AddRef();  // the test's own
  auto item = MakeItem<CLnkInfo>(&services, {result});
  // One reference is the test's and one the item's; MakeItem has given back the creator's.
  EXPECT_EQ(result->references, 2u);
  CScanWaitItem wait(kScanItemNone, nullptr);
  ASSERT_TRUE(CreateScanItem(item.get(), &wait, kScanItemShortcut));
  EXPECT_EQ(wait.type, kScanItemShortcut);
  EXPECT_EQ(result->references, 3u);
  auto* copy = static_cast<CScanItemBase*>(wait.item);
  // A shared record pointer would be left dangling when the first item is destroyed below.
  EXPECT_NE(copy->event().record, item->event().record);
  EXPECT_TRUE(copy->IsComplete()) << "a copy's pending count starts at 0";
  item.reset();
  // The destroyed item gave back its reference, which leaves the test's and the copy's.
  EXPECT_EQ(result->references, 2u);
  copy->AddEventRecord();
  EXPECT_EQ(services.event_record[1], kLnk) << "the copy's own record";
  CScanWaitItem none(kScanItemNone, nullptr);
  // 5 is not an item type that can be created, so the call must refuse it.
  EXPECT_FALSE(CreateScanItem(copy, &none, 5));
  result->Release();
}

TEST(ScanItemTest, RecordsOfEveryTypeAreCopiedWithinTheirSize) {
  // Each record is allocated at exactly its size, so a read past its end is caught (ASan).
  for (std::int32_t type : {0, 1, 2, 3, 5}) {
    const std::size_t size = DecodedRecordSize(type);
    ASSERT_GT(size, 0u);
    std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[size]);
    std::memset(record.get(), 0, size);
    const std::u16string image = u"C:\\Tools\\tool.exe";
    std::memcpy(record.get() + 8, image.data(), image.size() * 2);
    HipsEvent event;
    event.type = type;
    event.record = record.get();
    FakeServices services;
    CLnkInfo item({1, 2, 3}, kLnk, kTarget, event, Item(), &services);
    // The source is freed before anything is read back, so the texts can only come from the item's
    // own bytes.
    record.reset();
    // Copying the item as well checks that the second record is a full copy of the first.
    CLnkInfo copy(item);
    copy.AddEventRecord();
    ASSERT_EQ(services.event_record.size(), 4u) << type;
    EXPECT_EQ(services.event_record[0], image) << type;
    EXPECT_EQ(services.event_record[3], u"") << type;
  }
}

TEST(ScanItemTest, ChoicesAndLogs) {
  FakeServices services;
  auto item = MakeItem<CLnkInfo>(&services, {});
  // The store finds by subject, group, object and valid type; only an allow answer counts.
  EXPECT_FALSE(item->HasUserChoice());
  // The search text is recorded even though the store had no answer, so the four search values can
  // be checked here.
  EXPECT_EQ(services.store.found, u"C:\\Windows\\explorer.exe|shortcut protection|" + std::u16string(kLnk) + u"|2");
  // An entry is found this time, but its answer is not 0, so it does not count.
  services.store.stored_answer = 1;
  EXPECT_FALSE(item->HasUserChoice());
  services.store.stored_answer = 0;
  EXPECT_TRUE(item->HasUserChoice());
  services.has_store = false;
  EXPECT_FALSE(item->HasUserChoice());
  EXPECT_TRUE(item->SaveUserChoice()) << "without a store nothing is saved, still true";
  services.has_store = true;

  EXPECT_TRUE(item->SaveUserChoice());
  ASSERT_EQ(services.store.added.size(), user_choice::kSize);
  const std::uint8_t* r = services.store.added.data();
  EXPECT_STREQ(reinterpret_cast<const char*>(r + user_choice::kOffSubject), "C:\\Windows\\explorer.exe");
  EXPECT_STREQ(reinterpret_cast<const char*>(r + user_choice::kOffGroup), "shortcut protection");
  EXPECT_STREQ(reinterpret_cast<const char*>(r + user_choice::kOffObject), "C:\\Users\\User\\Desktop\\Player.lnk");
  // Only the lowest byte of each number is compared, which is enough for values this small.
  EXPECT_EQ(r[user_choice::kOffPolicyValidType], 2);
  EXPECT_EQ(r[user_choice::kOffAllow], 1);

  EXPECT_TRUE(item->AddRecentDecision(1));
  EXPECT_EQ(services.recent_group, u"shortcut protection");
  EXPECT_EQ(services.recent_verdict, 1);
  // The logged event must lead to the item's copy, because the record it was built from is already
  // gone.
  EXPECT_EQ(services.recent_event->record, item->event().record);
  EXPECT_TRUE(item->AddEventRecord());
  EXPECT_EQ(services.event_record,
            (std::vector<std::u16string>{u"C:\\Windows\\explorer.exe", kLnk, u"C:\\second", u""}));

  EXPECT_TRUE(item->IsSameItem(333, u"c:\\users\\user\\desktop\\PLAYER.LNK"));
  // 22 is the item's id2, and only id3 takes part in the comparison.
  EXPECT_FALSE(item->IsSameItem(22, kLnk));
  EXPECT_FALSE(item->IsSameItem(333, kTarget));
}

TEST(ScanItemTest, ChoiceTextsAreCutOnACharacterBoundary) {
  // 258 ASCII bytes and a three-byte character: the character does not fit in 259 bytes.
  const std::u16string group = std::u16string(258, u'g') + u"\u20AC";
  MonitorItem m = Item();
  m.group = group;
  FileEvent e;
  FakeServices services;
  CLnkInfo item({1, 2, 3}, kLnk, kTarget, e.event, m, &services);
  item.SaveUserChoice();
  const std::uint8_t* r = services.store.added.data();
  // The string is read up to the first zero byte, so any leftover piece of the cut character would
  // make it longer than 258.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + user_choice::kOffGroup)), std::string(258, 'g'));
}

}  // namespace
