// The notify records: what a shown-and-allowed tip keeps, what finds it, and the 301-record cap.
#include "engine/notify_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/bulwark.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "platform/win/machine.h"

namespace {

// A match context whose subject (slot 1) runs `path`; null: no subject.
std::unique_ptr<MatchContext> MatchOf(const char16_t* path) {
  // The raw allocations below pass to the context, whose destructor deletes the records and the
  // set.
  auto match = std::make_unique<MatchContext>();
  match->objects = new EventObjectSet();
  if (path != nullptr) match->objects->objects[1] = new ObjectInfo(kRoleSubject, path, 1);
  return match;
}

// machine_ is declared before engine_, so it is built first and destroyed last, and the engine
// lives wholly within it.
class NotifyRecordsTest : public ::testing::Test {
 protected:
  win::ScopedMachine machine_;
  CBulwark engine_;
};

TEST_F(NotifyRecordsTest, AllowedTipIsFoundForSameProgramAndGroupOnly) {
  auto shown = MatchOf(u"C:\\Tools\\Editor.exe");
  // A hit writes 0, so a 9 that survives proves that a miss leaves the verdict alone.
  int verdict = 9;
  EXPECT_EQ(engine_.FindNotifyRecord(&verdict, u"Autorun", shown.get()), 4);
  EXPECT_EQ(verdict, 9);
  engine_.AddNotifyRecord(u"Autorun", 0, shown.get());

  auto again = MatchOf(u"c:\\tools\\editor.EXE");
  EXPECT_EQ(engine_.FindNotifyRecord(&verdict, u"Autorun", again.get()), 0);
  EXPECT_EQ(verdict, 0);
  verdict = 9;
  EXPECT_EQ(engine_.FindNotifyRecord(&verdict, u"autorun", again.get()), 4);  // groups compare exactly
  auto other = MatchOf(u"C:\\Tools\\Other.exe");
  EXPECT_EQ(engine_.FindNotifyRecord(&verdict, u"Autorun", other.get()), 4);
  EXPECT_EQ(verdict, 9);
  ASSERT_EQ(engine_.notify_records_.size(), 1u);
  EXPECT_EQ(engine_.notify_records_.front().subject, u"C:\\TOOLS\\EDITOR.EXE");
}

TEST_F(NotifyRecordsTest, BlockedTipOrMissingSubjectKeepsNothing) {
  engine_.AddNotifyRecord(u"G", 1, MatchOf(u"C:\\a.exe").get());
  engine_.AddNotifyRecord(u"G", 0, MatchOf(nullptr).get());
  // Here the object set itself is null, whereas MatchOf(nullptr) has a set with an empty slot 1;
  // both must end in the early return.
  MatchContext no_objects;
  engine_.AddNotifyRecord(u"G", 0, &no_objects);
  EXPECT_TRUE(engine_.notify_records_.empty());
  int verdict = 9;
  EXPECT_EQ(engine_.FindNotifyRecord(&verdict, u"G", MatchOf(nullptr).get()), 4);
  EXPECT_EQ(engine_.FindNotifyRecord(&verdict, u"G", &no_objects), 4);
}

TEST_F(NotifyRecordsTest, HoldsAtMost301DroppingTheOldest) {
  // The 301st add finds 300 records, which is not above the limit, so nothing is dropped. The
  // 302nd finds 301 and drops the front one.
  for (int i = 0; i < 302; ++i) {
    // Letter and run of x together make each path distinct: i = 0 gives pAx.exe, i = 26 gives
    // pAxx.exe, and i = 301 gives P followed by twelve x.
    const std::u16string path = u"C:\\p" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                std::u16string(static_cast<std::size_t>(i / 26 + 1), u'x') + u".exe";
    engine_.AddNotifyRecord(u"G", 0, MatchOf(path.c_str()).get());
  }
  EXPECT_EQ(engine_.notify_records_.size(), 301u);
  int verdict = 9;
  EXPECT_EQ(engine_.FindNotifyRecord(&verdict, u"G", MatchOf(u"C:\\pAx.exe").get()), 4);   // the first
  EXPECT_EQ(engine_.FindNotifyRecord(&verdict, u"G", MatchOf(u"C:\\pBx.exe").get()), 0);   // the second
  engine_.ClearNotifyRecords();
  EXPECT_TRUE(engine_.notify_records_.empty());
}

}  // namespace
