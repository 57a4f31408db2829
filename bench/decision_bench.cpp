// The decision of one file event against 500 engine rules, called directly on a stand-in
// machine that does no file I/O:
//   A: the event matches nothing; about 10% of the rules pass the class and mask test;
//   B: the event matches a rule with 5 bound policy rules, 3 of which call a trivial handler.
// Each runs on 1 and on 8 threads; items per second are decisions per second of wall time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/decision_bench_support.h"
#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"

namespace {

using decision_bench::kWriteMask;
using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

constexpr char16_t kTrivial[] = u"{7B1C0DE0-0000-0000-0000-000000000000}";
constexpr std::int32_t kMatchedItem = 9999;

int TrivialHandler(HipsRule*, MonitorItem*, void*, HipsEvent*, int*, MatchContext*) { return 0; }

// One machine and one engine for the whole program.
struct World {
  win::Machine machine;
  std::unique_ptr<EngineUnderTest> t;

  World() {
    win::SetCurrentMachine(&machine);
    t = std::make_unique<EngineUnderTest>();
    std::vector<MonitorItem> items;
    for (int i = 0; i < 500; ++i) {
      const std::u16string vendor = u"C:\\Program Files\\Vendor" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                    std::u16string(1, static_cast<char16_t>(u'a' + i / 26)) + u"\\*.exe";
      if (i % 10 == 0) {
        // File rules covering the write bit whose patterns do not match the event.
        MonitorItem item = Item(1000 + i, kClassFile, kWriteMask | 0x1, vendor);
        item.subject1 = u"*\\SYSTEM32\\*";
        items.push_back(item);
      } else if (i % 10 < 5) {
        items.push_back(Item(1000 + i, kClassFile, 0x1 | 0x8 | 0x8000, vendor));  // other file operations
      } else {
        items.push_back(Item(1000 + i, i % 2 ? kClassRegistry : kClassProcess, 0xFFFFFFFF, vendor));
      }
    }
    MonitorItem target = Item(kMatchedItem, kClassFile, kWriteMask, u"C:\\Users\\*\\Matched\\*.exe");
    target.subject1 = u"C:\\Data\\*";
    items.push_back(target);
    t->AddItems(std::move(items));

    CBulwark* engine = t->engine();
    engine->RegisterMonitorHandler(kTrivial, nullptr, &TrivialHandler);
    HipsPolicy* p = t->NewPolicy(u"{BENCH}");
    const std::vector<IdRange> mid = decision_bench::OnlyItem(kMatchedItem);
    EngineUnderTest::AddRule(p, 1, 3, kTrivial, mid);
    EngineUnderTest::AddRule(p, 2, 5, u"", mid);
    EngineUnderTest::AddRule(p, 3, 3, kTrivial, mid);
    EngineUnderTest::AddRule(p, 4, 5, u"", mid);
    EngineUnderTest::AddRule(p, 5, 3, kTrivial, mid);
    engine->ActivatePolicy(p);
  }
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

void Decide(benchmark::State& state, const char16_t* subject, int expected_verdict) {
  decision_bench::DecideFileWrites(state, TheWorld().t->engine(), subject, 4242, expected_verdict);
}

void BM_DecisionNoMatch(benchmark::State& state) { Decide(state, u"C:\\Users\\bench\\Downloads\\app.exe", 0); }
void BM_DecisionFiveBoundRules(benchmark::State& state) { Decide(state, u"C:\\Users\\bench\\Matched\\app.exe", 0); }

BENCHMARK(BM_DecisionNoMatch)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DecisionFiveBoundRules)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
