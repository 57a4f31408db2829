// The user-behaviour list, the recent-decision list, the cloud-query quota, the reply-memory
// test and the command-line search, on an engine of a fresh machine with a manual clock.
#include "engine/decision_caches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "engine/bulwark.h"
#include "foundation/codec/driver_events.h"
#include "platform/win/clock.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

constexpr const char16_t* kPolicyA = u"{11111111-2222-3333-4444-555555555555}";
constexpr const char16_t* kPolicyB = u"{11111111-2222-3333-4444-555555555556}";

// Keeps what AddRecentDecision sends to the log. The group is copied into a string because the
// pointer comes from the caller's text and is promised for the call only. The vector has no lock,
// so a test may let several threads decide at once only where a single log call is expected.
class RecordingLog final : public ILogDataBase {
 public:
  struct Entry {
    std::u16string group;
    int kind;
  };
  int Open(const char16_t*) override { return 1; }
  int Reserved1() override { return 0; }
  int LogDecision(HipsEvent*, const char16_t* group, int kind) override {
    entries.push_back({group, kind});
    return 1;
  }
  int Reserved3() override { return 0; }
  std::vector<Entry> entries;
};

// Drives the engine's stores directly on a clock that moves only through Advance. The machine and
// the log are declared before the engine, so they are built first and destroyed after it; records
// and events live until the fixture goes.
class DecisionCachesTest : public ::testing::Test {
 protected:
  // The clock is set before the engine is created, so the engine never sees another time. The
  // stores count whole seconds: 1709629623000 ms is read as 1709629623.
  DecisionCachesTest() {
    // 2024-03-05 09:07:03 UTC.
    machine_->clock().SetManual(1000, 1709629623000LL);
    engine_ = std::make_unique<CBulwark>();
    engine_->log_db_ = &log_;
    policy_a_.SetId(kPolicyA);
    policy_b_.SetId(kPolicyB);
  }
  // The body runs before the members are destroyed, so the engine is torn down without a pointer
  // to a log it does not own.
  ~DecisionCachesTest() override { engine_->log_db_ = nullptr; }

  // A process event of `pid` (its record lives in the fixture).
  HipsEvent* ProcessEvent(std::uint32_t pid, std::uint32_t operation = 1) {
    // Records and events are held by unique_ptr, so the addresses handed out earlier stay valid
    // when the vectors grow. The default operation is 1 because AddRecentDecision drops operation
    // 4.
    records_.push_back(std::make_unique<DriverEventType0>());
    records_.back()->process_id = pid;
    records_.back()->operation = operation;
    events_.push_back(std::make_unique<HipsEvent>());
    events_.back()->type = kEventProcess;
    events_.back()->record = records_.back().get();
    return events_.back().get();
  }
  void Advance(std::uint64_t seconds) { machine_->clock().Advance(seconds * 1000); }

  win::ScopedMachine machine_;
  RecordingLog log_;
  std::unique_ptr<CBulwark> engine_;
  HipsPolicy policy_a_;
  HipsPolicy policy_b_;
  std::vector<std::unique_ptr<DriverEventType0>> records_;
  std::vector<std::unique_ptr<HipsEvent>> events_;
};

TEST_F(DecisionCachesTest, SubjectProcessIdOfEachEventType) {
  DriverEventType2 reg{};
  reg.process_id = 22;
  DriverEventType3 file{};
  file.process_id = 33;
  DriverEventType5 access{};
  access.process_id = 55;
  DriverEventType1 kind1{};
  struct Case {
    std::int32_t type;
    void* record;
    bool has;
    std::uint32_t pid;
  };
  // Types 1 and 4 have a record but yield no process id, while the last case has a suitable type
  // and fails on its null record.
  const Case cases[] = {{kEventProcess, ProcessEvent(11)->record, true, 11},
                        {kEventRegistry, &reg, true, 22},
                        {kEventFile, &file, true, 33},
                        {kEventProcessAccess, &access, true, 55},
                        {kEventKernelKind1, &kind1, false, 0},
                        {4, &kind1, false, 0},
                        {kEventFile, nullptr, false, 0}};
  for (const Case& c : cases) {
    HipsEvent e;
    e.type = c.type;
    e.record = c.record;
    std::uint32_t pid = 0;
    EXPECT_EQ(EventSubjectProcessId(&e, &pid), c.has) << c.type;
    // The id is compared only on success; on failure the function leaves the output as it was.
    if (c.has) { EXPECT_EQ(pid, c.pid); }
  }
}

TEST_F(DecisionCachesTest, RememberedAnswerIsFoundForSameProcessPolicyAndGroupUntilItExpires) {
  HipsRule rule(1, &policy_a_);
  HipsRule other_policy_rule(2, &policy_b_);
  MonitorItem item;
  item.group = u"ScriptHost";
  MonitorItem same_group_other_case;
  same_group_other_case.group = u"SCRIPTHOST";
  MonitorItem other_group;
  other_group.group = u"Drivers";
  policy_a_.userBehaviourLifetime = 30;

  // Recorded at 1709629623 with a lifetime of 30, so the entry expires at 1709629653.
  engine_->AddUserBehaviour(&item, ProcessEvent(100), &rule, 1);
  // The value -1 is no answer, so it shows whether the look-up wrote to the slot.
  int slot = -1;
  EXPECT_EQ(engine_->FindUserBehaviour(&same_group_other_case, ProcessEvent(100), &rule, &slot), 1);
  EXPECT_EQ(slot, 1);
  slot = -1;
  // The three misses differ from the stored entry in one key at a time: process, policy, then
  // group. The two policy ids differ only in their last byte, so the whole id has to be compared.
  EXPECT_EQ(engine_->FindUserBehaviour(&item, ProcessEvent(101), &rule, &slot), kNothingRemembered);
  EXPECT_EQ(engine_->FindUserBehaviour(&item, ProcessEvent(100), &other_policy_rule, &slot), kNothingRemembered);
  EXPECT_EQ(engine_->FindUserBehaviour(&other_group, ProcessEvent(100), &rule, &slot), kNothingRemembered);
  EXPECT_EQ(slot, -1);

  Advance(30);  // expiry is not before now yet
  // Now equals the expiry, 1709629653, and an entry is dropped only when its expiry is less than
  // now.
  EXPECT_EQ(engine_->FindUserBehaviour(&item, ProcessEvent(100), &rule, &slot), 1);
  Advance(1);
  EXPECT_EQ(engine_->FindUserBehaviour(&item, ProcessEvent(100), &rule, &slot), kNothingRemembered);
  // The look-up itself erased the expired entry while walking the list.
  EXPECT_TRUE(engine_->user_behaviours_.empty());
}

TEST_F(DecisionCachesTest, ZeroLifetimeHoldsOnlyWithinTheSameSecond) {
  policy_a_.userBehaviourLifetime = 0;
  HipsRule rule(1, &policy_a_);
  MonitorItem item;
  item.group = u"G";
  // With a lifetime of 0 the expiry equals the time of recording, so the entry lasts until the
  // clock reaches the next second.
  engine_->AddUserBehaviour(&item, ProcessEvent(7), &rule, 0);
  int slot = -1;
  // Here 0 is a remembered answer and is written to the slot; a miss returns 4 instead.
  EXPECT_EQ(engine_->FindUserBehaviour(&item, ProcessEvent(7), &rule, &slot), 0);
  EXPECT_EQ(slot, 0);
  Advance(1);
  EXPECT_EQ(engine_->FindUserBehaviour(&item, ProcessEvent(7), &rule, &slot), kNothingRemembered);
  EXPECT_TRUE(engine_->user_behaviours_.empty());
}

TEST_F(DecisionCachesTest, AnswerOtherThanAllowOrBlockIsReturnedWithoutTouchingTheSlot) {
  HipsRule rule(1, &policy_a_);
  MonitorItem item;
  item.group = u"G";
  engine_->AddUserBehaviour(&item, ProcessEvent(7), &rule, 3);
  int slot = -1;
  // Only 0 and 1 are copied to the slot. A caller therefore has to look at the return value to
  // learn of any other answer.
  EXPECT_EQ(engine_->FindUserBehaviour(&item, ProcessEvent(7), &rule, &slot), 3);
  EXPECT_EQ(slot, -1);
}

TEST_F(DecisionCachesTest, NothingIsRememberedWithoutAProcessId) {
  HipsRule rule(1, &policy_a_);
  MonitorItem item;
  item.group = u"G";
  // Process id 0 counts as no process, though the record and its type are valid.
  engine_->AddUserBehaviour(&item, ProcessEvent(0), &rule, 1);
  DriverEventType1 kind1{};
  HipsEvent kind1_event;
  kind1_event.type = kEventKernelKind1;
  kind1_event.record = &kind1;
  engine_->AddUserBehaviour(&item, &kind1_event, &rule, 1);
  EXPECT_TRUE(engine_->user_behaviours_.empty());
  int slot = -1;
  // The look-up refuses id 0 before it walks the list, so this holds whatever is stored.
  EXPECT_EQ(engine_->FindUserBehaviour(&item, ProcessEvent(0), &rule, &slot), kNothingRemembered);
}

TEST_F(DecisionCachesTest, EntryKeepsTheParsedPolicyIdAndAtMost259GroupCharacters) {
  policy_a_.userBehaviourLifetime = 45;
  HipsRule rule(1, &policy_a_);
  MonitorItem item;
  item.group = std::u16string(300, u'g');
  engine_->AddUserBehaviour(&item, ProcessEvent(9), &rule, 1);
  ASSERT_EQ(engine_->user_behaviours_.size(), 1u);
  const UserBehaviour& e = engine_->user_behaviours_.front();
  // Data1 fills bytes 0 to 3, Data2 bytes 4 and 5, Data3 bytes 6 and 7. Data4 follows in text
  // order, so 4444 lands in bytes 8 and 9 and the twelve fives in the last six.
  const std::uint8_t expected_id[16] = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33,
                                        0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
  EXPECT_TRUE(std::equal(std::begin(expected_id), std::end(expected_id), e.policy_id));
  EXPECT_EQ(e.group.size(), 259u);
  EXPECT_EQ(e.expiry - e.recorded, 45);
  EXPECT_EQ(e.recorded, 1709629623);
  int slot = -1;
  // The look-up cuts the item's 300 characters to 259 as well; comparing the full name with the
  // stored one would never match.
  EXPECT_EQ(engine_->FindUserBehaviour(&item, ProcessEvent(9), &rule, &slot), 1);
}

TEST_F(DecisionCachesTest, OneLogPerProcessAndGroupWithinThreeSeconds) {
  engine_->AddRecentDecision(u"Drivers", ProcessEvent(40), 1);
  // Same process and same group apart from case, so it is suppressed although the verdict differs:
  // the verdict is not part of the key.
  engine_->AddRecentDecision(u"DRIVERS", ProcessEvent(40), 0);
  engine_->AddRecentDecision(u"Drivers", ProcessEvent(41), 0);
  ASSERT_EQ(log_.entries.size(), 2u);
  // Verdict 1 is logged as kind 2 (blocked) and verdict 0 as kind 1 (allowed).
  EXPECT_EQ(log_.entries[0].kind, 2);
  EXPECT_EQ(log_.entries[1].kind, 1);
  // The first entry's expiry now equals the current time, so it still suppresses. A suppressed
  // decision returns before the append and does not extend the expiry, which is why one more
  // second is enough.
  Advance(3);
  engine_->AddRecentDecision(u"Drivers", ProcessEvent(40), 0);
  EXPECT_EQ(log_.entries.size(), 2u);
  Advance(1);
  // Verdict 5 is logged as allowed, like verdict 0.
  engine_->AddRecentDecision(u"Drivers", ProcessEvent(40), 5);
  ASSERT_EQ(log_.entries.size(), 3u);
  EXPECT_EQ(log_.entries[2].kind, 1);
}

TEST_F(DecisionCachesTest, VerdictThreeIsKeptButNotLogged) {
  engine_->AddRecentDecision(u"G", ProcessEvent(50), 3);
  EXPECT_TRUE(log_.entries.empty());
  EXPECT_EQ(engine_->recent_decisions_.size(), 1u);
  // The entry kept for verdict 3 suppresses this one too, even though nothing was logged for it.
  engine_->AddRecentDecision(u"G", ProcessEvent(50), 1);
  EXPECT_TRUE(log_.entries.empty());
}

TEST_F(DecisionCachesTest, ProcessOperationFourAndEventsWithoutProcessAreNotLogged) {
  // Both calls return before the append, so they cannot suppress a later decision either.
  engine_->AddRecentDecision(u"G", ProcessEvent(60, 4), 1);
  engine_->AddRecentDecision(u"G", ProcessEvent(0), 1);
  EXPECT_TRUE(log_.entries.empty());
  EXPECT_TRUE(engine_->recent_decisions_.empty());
  engine_->log_db_ = nullptr;
  engine_->AddRecentDecision(u"G", ProcessEvent(61), 1);  // no decision log: kept, nothing logged
  EXPECT_EQ(engine_->recent_decisions_.size(), 1u);
}

TEST_F(DecisionCachesTest, ConcurrentDecisionsOfOneProcessAndGroupLogOnce) {
  std::vector<HipsEvent*> events;
  // The events are made before the threads start because ProcessEvent grows the fixture's vectors
  // without a lock.
  for (int i = 0; i < 8; ++i) events.push_back(ProcessEvent(70));
  std::vector<std::thread> threads;
  for (HipsEvent* e : events) threads.emplace_back([this, e] { engine_->AddRecentDecision(u"G", e, 1); });
  for (auto& t : threads) t.join();
  // The look-up and the append share one hold of the lock, so one thread stores the entry and the
  // other seven find it. The clock stands still, so it cannot expire in between.
  EXPECT_EQ(log_.entries.size(), 1u);
}

TEST_F(DecisionCachesTest, QuotaOfThousandThenHitsOfItem12000) {
  std::atomic<int> allowed{0};
  std::atomic<int> skipped{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // The conditional picks one of the two atomics and the increment applies to that one. Eight
      // threads of 150 calls make 1200: 1000 within the quota and 200 past it.
      for (int i = 0; i < 150; ++i) (engine_->CountLimitedEvent() == 0 ? allowed : skipped)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(allowed.load(), 1000);
  EXPECT_EQ(skipped.load(), 200);
  // A call past the quota adds one hit to item 12000, so the hits equal the skipped calls.
  EXPECT_EQ(engine_->hit_counters_[kLimitedEventItemId].Load(), 200u);
}

TEST_F(DecisionCachesTest, RememberReplyFollowsTheRulesRanges) {
  // No rule is bound yet, and without one no reply is remembered.
  EXPECT_EQ(engine_->ShouldRememberReply(5), 0);
  HipsRule rule(1, &policy_a_);
  // The range {0, 0} accepts id 5 below, so it works as a range for any id and not as the single
  // id 0.
  rule.mid = {{0, 0}};
  rule.excludeMid = {{100, 199}};
  engine_->remembered_reply_rule_ = &rule;
  EXPECT_EQ(engine_->ShouldRememberReply(5), 1);
  // Id 150 is accepted by mid, but the excluded range 100 to 199 takes precedence.
  EXPECT_EQ(engine_->ShouldRememberReply(150), 0);
  rule.mid = {{10, 20}};
  rule.excludeMid.clear();
  EXPECT_EQ(engine_->ShouldRememberReply(15), 1);
  EXPECT_EQ(engine_->ShouldRememberReply(21), 0);
  // The rule is a local of this test and the engine keeps a bare pointer to it, so it is unbound
  // before the rule goes out of scope.
  engine_->remembered_reply_rule_ = nullptr;
}

TEST_F(DecisionCachesTest, FirstExistingArgumentAfterTheProgram) {
  // The machine's drive C: is the folder "c" under its root, so these files are seen as
  // C:\tools\run.exe and C:\tools\doc.txt.
  std::filesystem::create_directories(machine_->root() / "c" / "tools");
  std::ofstream(machine_->root() / "c" / "tools" / "run.exe") << "MZ";
  std::ofstream(machine_->root() / "c" / "tools" / "doc.txt") << "text";
  std::u16string found;
  // The program exists, but the search starts at index 1, and -q names no file.
  EXPECT_EQ(FindExistingArgument({u"C:\\tools\\run.exe", u"-q"}, &found), 0);
  // A missing file is passed over and the search goes on to the next argument.
  EXPECT_EQ(FindExistingArgument({u"C:\\tools\\run.exe", u"C:\\missing.txt", u"C:\\tools\\doc.txt"}, &found), 1);
  EXPECT_EQ(found, u"C:\\tools\\doc.txt");
  EXPECT_EQ(FindExistingArgument({}, &found), 0);
}

TEST_F(DecisionCachesTest, EventRecordHookAcceptsAnyTexts) {
  CBulwark::AddEventRecord(u"", std::u16string(1000, u'x'), u"v", u"d");
}

}  // namespace
