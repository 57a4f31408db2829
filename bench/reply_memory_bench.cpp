// The reply memory on the decision road:
//   Lookup: one process with 16, 128 or 512 entries of one group, asked for the newest entry's
//     digest, so that the walk passes every entry;
//   decisions of file events whose reply-memory rule answers from the memory, for 8 processes,
//     against decisions of the same events answered by an action-0 rule; each on 1 and on 8
//     threads. Items per second are decisions (or lookups) per second of wall time.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/decision_bench_support.h"
#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/reply_memory.h"
#include "foundation/codec/driver_events.h"
#include "handlers/reply_memory_handler.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"

namespace {

using decision_bench::kWriteMask;
using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

constexpr char16_t kReplyMemoryActionId[] = u"{71CBDEEE-B545-4A5A-90F9-F79459613931}";
constexpr std::int32_t kRememberedItem = 5001;
constexpr std::int32_t kAllowedItem = 5002;
constexpr std::uint32_t kProcesses = 8;
constexpr std::uint32_t kFirstPid = 4000;

// A file event of `pid` and a context whose object has a digest made from `seed` (0: none).
struct FileEvent {
  DriverEventType3 record{};
  HipsEvent event;
  MatchContext match;
  FileEvent(std::uint32_t pid, std::uint16_t seed) {
    record.process_id = pid;
    event.type = kEventFile;
    event.record = &record;
    match.objects = new EventObjectSet();
    auto* object = new ObjectInfo(kRoleObject, u"C:\\Data\\report.docx", -1);
    object->flags |= object_flags::kMd5LookedUp;
    if (seed != 0) {
      object->flags |= object_flags::kMd5Known;
      object->md5.fill(0x5A);
      object->md5[0] = static_cast<std::uint8_t>(seed);
      object->md5[1] = static_cast<std::uint8_t>(seed >> 8);
    }
    match.objects->objects[0] = object;
  }
};

void BM_Lookup(benchmark::State& state) {
  win::Machine machine;
  win::Machine* previous = win::SetCurrentMachine(&machine);
  {
    CHipsReplyMemory memory;
    HipsPolicy policy;
    policy.userBehaviourLifetime = 3600;
    HipsRule* rule = policy.AddRule(1);
    MonitorItem item;
    item.id = kRememberedItem;
    item.group = u"document protection";
    const auto entries = static_cast<int>(state.range(0));
    for (int i = 1; i <= entries; ++i) {
      FileEvent e(kFirstPid, static_cast<std::uint16_t>(i));
      memory.Record(&e.match, &e.event, &item, 1);
    }
    FileEvent asked(kFirstPid, static_cast<std::uint16_t>(entries));
    for (auto _ : state) {
      int verdict = -1;
      if (memory.Lookup(rule, &asked.event, &verdict, &item, &asked.match) == 0) {
        state.SkipWithError("not answered");
        break;
      }
      benchmark::DoNotOptimize(verdict);
    }
    state.SetItemsProcessed(state.iterations());
  }
  win::SetCurrentMachine(previous);
}
BENCHMARK(BM_Lookup)->Arg(16)->Arg(128)->Arg(512);

// One machine and engine for the decision benchmarks: two file items, one bound to the
// reply-memory rule (whose memory holds a block for each of the 8 processes), one to an
// action-0 rule.
struct World {
  win::Machine machine;
  std::unique_ptr<EngineUnderTest> t;

  World() {
    win::SetCurrentMachine(&machine);
    t = std::make_unique<EngineUnderTest>();
    MonitorItem remembered = Item(kRememberedItem, kClassFile, kWriteMask, u"C:\\Apps\\Remembered\\*.exe");
    remembered.group = u"document protection";
    MonitorItem allowed = Item(kAllowedItem, kClassFile, kWriteMask, u"C:\\Apps\\Allowed\\*.exe");
    allowed.group = u"document protection";
    t->AddItems({remembered, allowed});
    CBulwark* engine = t->engine();
    engine->RegisterMonitorHandler(kReplyMemoryActionId, engine, &ReplyMemoryHandler);
    HipsPolicy* p = t->NewPolicy(u"{BENCH}");
    p->userBehaviourLifetime = 3600;
    EngineUnderTest::AddRule(p, 1, 3, kReplyMemoryActionId, decision_bench::OnlyItem(kRememberedItem));
    EngineUnderTest::AddRule(p, 2, 0, u"", decision_bench::OnlyItem(kAllowedItem));
    engine->ActivatePolicy(p);
    for (std::uint32_t pid = kFirstPid; pid < kFirstPid + kProcesses; ++pid) {
      // What the decision's object gives while file digests are not computed: no digest.
      FileEvent e(pid, 0);
      engine->reply_memory_.Record(&e.match, &e.event, &remembered, 1);
    }
  }
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

void Decide(benchmark::State& state, const char16_t* subject, int expected_verdict) {
  decision_bench::DecideFileWrites(state, TheWorld().t->engine(), subject,
                                   kFirstPid + static_cast<std::uint32_t>(state.thread_index()) % kProcesses,
                                   expected_verdict);
}

void BM_DecisionByReplyMemory(benchmark::State& state) { Decide(state, u"C:\\Apps\\Remembered\\app.exe", 1); }
void BM_DecisionByActionZeroRule(benchmark::State& state) { Decide(state, u"C:\\Apps\\Allowed\\app.exe", 0); }

BENCHMARK(BM_DecisionByReplyMemory)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DecisionByActionZeroRule)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
