// Decisions of file events through a report rule (EventReportHandler with the report queue
// running: the first report of the process is queued, every later one folds into its repeat
// count) against decisions of the same events through a rule of NoDecisionHandler, on one
// thread. Items per second are decisions per second of wall time.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/decision_bench_support.h"
#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "handlers/other_rule_handlers.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"
#include "scan/asyn_report_mgr.h"

namespace {

using decision_bench::kWriteMask;
using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

constexpr char16_t kReportActionId[] = u"{E9AC2DEF-C41A-4e2e-B10F-6698A756C020}";
constexpr char16_t kNoDecisionActionId[] = u"{1DDCFFC3-D356-4773-83AC-8978BD0966CA}";
constexpr std::int32_t kReportItem = 13020;
constexpr std::int32_t kPlainItem = 6002;

struct World {
  win::Machine machine;
  std::unique_ptr<EngineUnderTest> t;

  World() {
    win::SetCurrentMachine(&machine);
    t = std::make_unique<EngineUnderTest>();
    t->AddItems({Item(kReportItem, kClassFile, kWriteMask, u"C:\\Apps\\Reported\\*.exe"),
                 Item(kPlainItem, kClassFile, kWriteMask, u"C:\\Apps\\Plain\\*.exe")});
    CBulwark* engine = t->engine();
    engine->RegisterMonitorHandler(kReportActionId, engine, &EventReportHandler);
    engine->RegisterMonitorHandler(kNoDecisionActionId, engine, &NoDecisionHandler);
    HipsPolicy* p = t->NewPolicy(u"{BENCH}");
    EngineUnderTest::AddRule(p, 1, 3, kReportActionId, decision_bench::OnlyItem(kReportItem));
    EngineUnderTest::AddRule(p, 2, 3, kNoDecisionActionId, decision_bench::OnlyItem(kPlainItem));
    engine->ActivatePolicy(p);
    CAsynReportMgr::Instance()->Start();
  }
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

void Decide(benchmark::State& state, const char16_t* subject) {
  decision_bench::DecideFileWrites(state, TheWorld().t->engine(), subject, 4000);
}

void BM_DecisionByReportRule(benchmark::State& state) {
  Decide(state, u"C:\\Apps\\Reported\\app.exe");
  // The rule must have reached the queue: the process's report is remembered, its repeats folded
  // (counted over every run of the benchmark).
  AsynReportItem remembered;
  if (!CAsynReportMgr::Instance()->RememberedItem(4000, &remembered)) {
    state.SkipWithError("no report queued");
    return;
  }
  state.counters["folded"] = static_cast<double>(remembered.repeat_count);
}
void BM_DecisionByNoDecisionRule(benchmark::State& state) { Decide(state, u"C:\\Apps\\Plain\\app.exe"); }

BENCHMARK(BM_DecisionByReportRule)->Threads(1)->UseRealTime();
BENCHMARK(BM_DecisionByNoDecisionRule)->Threads(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
