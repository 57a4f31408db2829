// The host's observer of decisions: told of each decision's begin and end, with the monitor item,
// the deciding rule and what decided.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/bulwark.h"
#include "engine/decision_observer.h"
#include "engine/decision_test_support.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/fixed_text.h"
#include "platform/win/machine.h"

namespace {

using event_road_testing::EngineUnderTest;
using event_road_testing::HandlerProbe;
using event_road_testing::Item;
using event_road_testing::ProbeHandler;

constexpr std::uint32_t kWrite = 0x2;  // file class, operation code 1
constexpr char16_t kProbeId[] = u"{0BSE0000-0000-0000-0000-000000000001}";

struct Seen {
  std::vector<std::uint32_t> begun;
  std::vector<DecisionNote> notes;
  std::vector<std::u16string> groups;
};

// Copies each note as it arrives. A note's group pointer is valid during the call only, so the
// text is saved in groups at the same index and the pointer in notes must not be read later.
class Recorder final : public IDecisionObserver {
 public:
  void OnDecisionBegun(std::uint32_t thread_id) override { seen.begun.push_back(thread_id); }
  void OnDecided(const DecisionNote& note) override {
    seen.notes.push_back(note);
    // A null group is stored as empty text, so that notes and groups stay in step.
    seen.groups.push_back(note.group_name ? note.group_name : u"");
  }
  Seen seen;
};

// Sets up one file item for each way a decision can end, told apart by the subject's name, and
// sends writes straight to DecideEvent. engine_ is initialised from engine_under_test_ and must
// stay declared after it.
class DecisionObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_->RegisterMonitorHandler(kProbeId, &probe_, &ProbeHandler);
    // The items for the rule and the handler carry action 0, so a verdict of 1 for them can only
    // come from the policy. Item 30 carries 1 and has no policy rule, so its own action decides.
    MonitorItem by_rule = Item(10, kClassFile, kWrite, u"*\\RULE.EXE", 0);
    by_rule.group = u"files";
    MonitorItem by_handler = Item(20, kClassFile, kWrite, u"*\\HANDLER.EXE", 0);
    MonitorItem by_item = Item(30, kClassFile, kWrite, u"*\\ITEM.EXE", 1);
    engine_under_test_.AddItems({by_rule, by_handler, by_item});
    // An app item that no policy monitors: its engine rule is removed.
    engine_under_test_.AddItems({Item(40, kClassFile, kWrite, u"*\\OFF.EXE", 1)}, 0);
    HipsPolicy* policy = engine_under_test_.NewPolicy(u"{0C0FFEE0-1111-2222-3333-444455556666}");
    // Rule 5 blocks item 10 by its own action 1. Rule 6 has action 3 and names the probe's id, so
    // item 20 goes to the registered handler.
    EngineUnderTest::AddRule(policy, 5, 1, u"", {{10, 10}});
    EngineUnderTest::AddRule(policy, 6, 3, kProbeId, {{20, 20}});
    // A fatal failure in SetUp keeps the test body from running without an active policy.
    ASSERT_EQ(engine_->ActivatePolicy(policy), 1);
    probe_.result = 1;
    probe_.verdict = 1;
  }

  int Write(std::uint32_t thread_id, const std::u16string& subject) {
    DriverEventType3 record{};
    record.thread_id = thread_id;
    record.operation = 1;
    record.process_id = 4100;
    KVStringUtils::CopyToFixed(record.image_path, subject);
    KVStringUtils::CopyToFixed(record.file_path, u"C:\\data.txt");
    HipsEvent event;
    event.type = kEventFile;
    event.record = &record;
    // Starts at -1, which is no verdict the test expects, so a decision that wrote nothing would
    // show.
    int verdict = -1;
    // The record and the event are locals, which is enough because the verdict is read as soon as
    // the call returns.
    DecideEvent(&event, record.image_path, engine_, kClassFile, kWrite, record.file_path, record.second_path,
                &verdict, nullptr);
    return verdict;
  }

  win::ScopedMachine machine_;
  EngineUnderTest engine_under_test_;
  CBulwark* engine_ = engine_under_test_.engine();
  HandlerProbe probe_;
};

TEST_F(DecisionObserverTest, EachDecisionIsReportedWithWhatDecidedIt) {
  Recorder recorder;
  engine_->decision_observer_.store(&recorder);
  EXPECT_EQ(Write(101, u"C:\\RULE.EXE"), 1);
  EXPECT_EQ(Write(102, u"C:\\HANDLER.EXE"), 1);
  EXPECT_EQ(Write(103, u"C:\\ITEM.EXE"), 1);
  EXPECT_EQ(Write(104, u"C:\\OTHER.EXE"), 0);
  EXPECT_EQ(Write(106, u"C:\\OFF.EXE"), 0);
  // Cleared while the recorder still exists, since the engine holds only a pointer to it.
  engine_->decision_observer_.store(nullptr);
  EXPECT_EQ(Write(105, u"C:\\RULE.EXE"), 1);  // no observer: nothing reported

  // Thread 105 is absent because its write came after the observer was removed.
  EXPECT_EQ(recorder.seen.begun, (std::vector<std::uint32_t>{101, 102, 103, 104, 106}));
  ASSERT_EQ(recorder.seen.notes.size(), 5u);
  // The rule is 0 where no policy rule decided. For thread 106 the item is still named, yet the
  // verdict is 0 although item 40 carries action 1, because its engine rule is removed.
  struct Want {
    std::uint32_t thread;
    DecisionSource source;
    std::int32_t item;
    std::int32_t rule;
    int verdict;
  } want[] = {
      {101, DecisionSource::kRuleAction, 10, 5, 1},
      {102, DecisionSource::kHandler, 20, 6, 1},
      {103, DecisionSource::kItemAction, 30, 0, 1},
      {104, DecisionSource::kNoItem, 0, 0, 0},
      {106, DecisionSource::kItemRemoved, 40, 0, 0},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const DecisionNote& n = recorder.seen.notes[i];
    EXPECT_EQ(n.thread_id, want[i].thread) << i;
    EXPECT_EQ(n.source, want[i].source) << i;
    EXPECT_EQ(n.monitor_item_id, want[i].item) << i;
    EXPECT_EQ(n.rule_id, want[i].rule) << i;
    EXPECT_EQ(n.verdict, want[i].verdict) << i;
    EXPECT_EQ(n.event_type, kEventFile) << i;
    EXPECT_EQ(n.access_mask, kWrite) << i;
    EXPECT_FALSE(n.changed_by_post_rule) << i;
  }
  EXPECT_EQ(recorder.seen.groups[0], u"files");
}

}  // namespace
