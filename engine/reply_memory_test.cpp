// The reply memory on a fresh machine with a manual clock: what a recorded verdict answers,
// how long it lives, the repeat rule, and the per-process lists under concurrent use.
#include "engine/reply_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "platform/win/clock.h"
#include "platform/win/machine.h"
#include "policy/filter_list.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

constexpr std::int32_t kItemId = 3002;

// One event of the test: its driver record, the event and a context whose object may carry a
// known digest (seed 0: no known digest).
struct Event {
  DriverEventType0 process{};
  DriverEventType1 kernel1{};
  DriverEventType3 file{};
  HipsEvent event;
  MatchContext match;

  Event(std::int32_t type, std::uint32_t pid, std::uint8_t digest_seed) {
    event.type = type;
    process.process_id = pid;
    kernel1.target_process_id = pid;
    file.process_id = pid;
    if (type == kEventKernelKind1) {
      event.record = &kernel1;
    } else if (type == kEventFile) {
      event.record = &file;
    } else {
      event.record = &process;  // type 0, and the unkept type 4
    }
    match.objects = new EventObjectSet();
    auto* object = new ObjectInfo(kRoleObject, u"C:\\Windows\\System32\\wscript.exe", -1);
    // The digest as if computed: looked up, and known only with a seed.
    object->flags |= object_flags::kMd5LookedUp;
    if (digest_seed != 0) {
      object->flags |= object_flags::kMd5Known;
      object->md5.fill(digest_seed);
    }
    match.objects->objects[0] = object;
  }
};

class ReplyMemoryTest : public ::testing::Test {
 protected:
  ReplyMemoryTest() {
    // 2024-03-05 09:07:03 UTC.
    machine_->clock().SetManual(1000, 1709629623000LL);
    policy_.userBehaviourLifetime = 30;
    rule_ = policy_.AddRule(7);
    item_.id = kItemId;
    item_.group = u"process protection";
  }

  int Record(std::int32_t type, std::uint32_t pid, std::uint8_t digest, int answer) {
    Event e(type, pid, digest);
    return memory_.Record(&e.match, &e.event, &item_, answer);
  }
  // The remembered answer, or -1 when the memory does not answer.
  int Ask(std::int32_t type, std::uint32_t pid, std::uint8_t digest, const MonitorItem* item = nullptr) {
    Event e(type, pid, digest);
    MonitorItem asked = item != nullptr ? *item : item_;
    int verdict = -1;
    return memory_.Lookup(rule_, &e.event, &verdict, &asked, &e.match) != 0 ? verdict : -1;
  }
  void Advance(std::uint64_t seconds) { machine_->clock().Advance(seconds * 1000); }

  win::ScopedMachine machine_;
  HipsPolicy policy_;
  HipsRule* rule_ = nullptr;
  MonitorItem item_;
  CHipsReplyMemory memory_;
};

TEST_F(ReplyMemoryTest, AnEntryAnswersTheSameGroupDigestKindAndDigestOnly) {
  struct Case {
    const char* name;
    std::int32_t recorded_type;
    std::uint8_t recorded_digest;
    std::int32_t asked_type;
    std::uint8_t asked_digest;
    int expected;  // -1: not answered
  };
  const Case cases[] = {
      {"with digest, asked with the same", kEventProcess, 0x11, kEventProcess, 0x11, 1},
      {"with digest, asked with another", kEventProcess, 0x11, kEventProcess, 0x22, -1},
      {"with digest, asked without", kEventProcess, 0x11, kEventProcess, 0, -1},
      {"without digest, asked without", kEventProcess, 0, kEventProcess, 0, 1},
      {"without digest, asked with", kEventProcess, 0, kEventProcess, 0x11, -1},
      // The digest kind is the event type's code only while a digest is known.
      {"another type, both with the digest", kEventProcess, 0x11, kEventFile, 0x11, -1},
      {"another type, both without digest", kEventProcess, 0, kEventFile, 0, 1},
      {"type 1 by its target process", kEventKernelKind1, 0x11, kEventKernelKind1, 0x11, 1},
  };
  std::uint32_t pid = 100;
  for (const Case& c : cases) {
    ++pid;
    ASSERT_EQ(Record(c.recorded_type, pid, c.recorded_digest, 1), 1) << c.name;
    EXPECT_EQ(Ask(c.asked_type, pid, c.asked_digest), c.expected) << c.name;
  }

  // Another group of the same process is not answered.
  ASSERT_EQ(Record(kEventProcess, 200, 0x11, 0), 1);
  MonitorItem other = item_;
  other.group = u"Process Protection";  // exact comparison
  EXPECT_EQ(Ask(kEventProcess, 200, 0x11, &other), -1);
  EXPECT_EQ(Ask(kEventProcess, 200, 0x11), 0);
}

TEST_F(ReplyMemoryTest, TypeFourIsNeitherRecordedNorAnswered) {
  EXPECT_EQ(Record(4, 300, 0x11, 1), 0);
  ASSERT_EQ(Record(kEventProcess, 300, 0x11, 1), 1);
  EXPECT_EQ(Ask(4, 300, 0x11), -1);
}

TEST_F(ReplyMemoryTest, AnEntryLivesForThePolicyLifetime) {
  ASSERT_EQ(Record(kEventProcess, 400, 0x11, 1), 1);
  Advance(30);
  EXPECT_EQ(Ask(kEventProcess, 400, 0x11), 1);  // time + 30 = now: still live
  Advance(1);
  EXPECT_EQ(Ask(kEventProcess, 400, 0x11), -1);

  // Lifetime 0: live within the second of its recording only, and the lookup after it drops
  // the entry (going back in time does not bring it back).
  policy_.userBehaviourLifetime = 0;
  ASSERT_EQ(Record(kEventProcess, 401, 0x11, 1), 1);
  machine_->clock().Advance(900);
  EXPECT_EQ(Ask(kEventProcess, 401, 0x11), 1);
  Advance(1);
  EXPECT_EQ(Ask(kEventProcess, 401, 0x11), -1);
  machine_->clock().SetManual(1000, 1709629623000LL);
  EXPECT_EQ(Ask(kEventProcess, 401, 0x11), -1);
}

TEST_F(ReplyMemoryTest, AfterFiveAnswersTheOldestEntryOfTheGroupAnswersAnyObject) {
  for (bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "item in NoSMatch" : "no NoSMatch");
    const std::uint32_t pid = listed ? 501 : 500;
    rule_->SetFilterList(u"NoSMatch", listed ? new FilterList(MidRangeList{{{3000, 3005}}})
                                             : new FilterList(MidRangeList{{{1, 2999}}}));
    ASSERT_EQ(Record(kEventProcess, pid, 0x11, 1), 1);
    ASSERT_EQ(Record(kEventProcess, pid, 0x22, 0), 1);
    EXPECT_EQ(Ask(kEventProcess, pid, 0x33), -1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Ask(kEventProcess, pid, 0x11), 1);
    EXPECT_EQ(Ask(kEventProcess, pid, 0x33), -1);  // four answers are not enough
    EXPECT_EQ(Ask(kEventProcess, pid, 0x11), 1);
    // The oldest entry answers even where a newer entry holds the object's own answer.
    EXPECT_EQ(Ask(kEventProcess, pid, 0x22), listed ? 0 : 1);
    EXPECT_EQ(Ask(kEventProcess, pid, 0x33), listed ? -1 : 1);
    EXPECT_EQ(Ask(kEventProcess, pid, 0), listed ? -1 : 1);
  }
}

TEST_F(ReplyMemoryTest, ProcessesKeepTheirOwnEntriesAndAnExitDropsThem) {
  ASSERT_EQ(Record(kEventProcess, 600, 0x11, 1), 1);
  EXPECT_EQ(Ask(kEventProcess, 601, 0x11), -1);
  EXPECT_EQ(Ask(kEventProcess, 600, 0x11), 1);
  EXPECT_EQ(memory_.RemoveProcess(600), 1);
  // The id reused by a new process starts empty.
  EXPECT_EQ(Ask(kEventProcess, 600, 0x11), -1);
  EXPECT_EQ(memory_.RemoveProcess(600), 1);

  ASSERT_EQ(Record(kEventProcess, 602, 0x11, 1), 1);
  memory_.Stop();
  EXPECT_EQ(Ask(kEventProcess, 602, 0x11), -1);
}

TEST_F(ReplyMemoryTest, TheEntryPastTheCapDropsTheOldestAndWithItTheRepeatCandidate) {
  // The oldest entry answers any object after five answers...
  ASSERT_EQ(Record(kEventProcess, 700, 0x01, 1), 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Ask(kEventProcess, 700, 0x01), 1);
  ASSERT_EQ(Ask(kEventProcess, 700, 0xEE), 1);
  // ... until the cap pushes it out: the next oldest has answered nothing yet.
  for (std::size_t i = 1; i < kReplyEntriesPerProcess; ++i) {
    ASSERT_EQ(Record(kEventProcess, 700, static_cast<std::uint8_t>(0x02 + i % 200), 0), 1);
  }
  EXPECT_EQ(Ask(kEventProcess, 700, 0xEE), 1);  // 512 entries: the first is still there
  ASSERT_EQ(Record(kEventProcess, 700, 0xF0, 0), 1);
  EXPECT_EQ(Ask(kEventProcess, 700, 0xEE), -1);
  EXPECT_EQ(Ask(kEventProcess, 700, 0x01), -1);
  EXPECT_EQ(Ask(kEventProcess, 700, 0xF0), 0);
}

TEST_F(ReplyMemoryTest, ThreadsRecordLookUpAndExitAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::atomic<int> bad_answers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Even rounds share four ids among all threads, odd rounds use the thread's own.
        const std::uint32_t pid = i % 2 == 0 ? 900 + static_cast<std::uint32_t>(i % 4) : 1000 + static_cast<std::uint32_t>(t);
        const auto digest = static_cast<std::uint8_t>(1 + i % 7);
        Event e(kEventProcess, pid, digest);
        memory_.Record(&e.match, &e.event, &item_, t % 2);
        int verdict = -1;
        MonitorItem asked = item_;
        if (memory_.Lookup(rule_, &e.event, &verdict, &asked, &e.match) != 0 && verdict != 0 && verdict != 1) {
          bad_answers.fetch_add(1);
        }
        if (i % 50 == 49) memory_.RemoveProcess(pid);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad_answers.load(), 0);
  // A thread's own id answers its own last verdict once nobody else writes it.
  Event e(kEventProcess, 1003, 0x42);
  ASSERT_EQ(memory_.Record(&e.match, &e.event, &item_, 1), 1);
  EXPECT_EQ(Ask(kEventProcess, 1003, 0x42), 1);
}

}  // namespace
