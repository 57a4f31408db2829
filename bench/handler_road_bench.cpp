// Decisions of file events through a report rule (EventReportHandler with the report queue
// running: the first report of the process is queued, every later one folds into its repeat
// count) against decisions of the same events through a rule of NoDecisionHandler, on one
// thread. Items per second are decisions per second of wall time.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/fixed_text.h"
#include "handlers/other_rule_handlers.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"
#include "scan/asyn_report_mgr.h"

namespace {

using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

constexpr char16_t kReportActionId[] = u"{E9AC2DEF-C41A-4e2e-B10F-6698A756C020}";
constexpr char16_t kNoDecisionActionId[] = u"{1DDCFFC3-D356-4773-83AC-8978BD0966CA}";
constexpr std::int32_t kReportItem = 13020;
constexpr std::int32_t kPlainItem = 6002;
constexpr std::uint32_t kWriteMask = 0x2;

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
    const auto id = [](std::int32_t i) {
      return std::vector<IdRange>{{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)}};
    };
    EngineUnderTest::AddRule(p, 1, 3, kReportActionId, id(kReportItem));
    EngineUnderTest::AddRule(p, 2, 3, kNoDecisionActionId, id(kPlainItem));
    engine->ActivatePolicy(p);
    CAsynReportMgr::Instance()->Start();
  }
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

void Decide(benchmark::State& state, const char16_t* subject) {
  CBulwark* engine = TheWorld().t->engine();
  DriverEventType3 record{};
  KVStringUtils::CopyToFixed(record.image_path, subject);
  KVStringUtils::CopyToFixed(record.file_path, u"C:\\Data\\report.docx");
  record.process_id = 4000;
  record.operation = 1;
  for (auto _ : state) {
    HipsEvent event;
    event.type = kEventFile;
    event.record = &record;
    int verdict = -1;
    DecideEvent(&event, record.image_path, engine, kClassFile, kWriteMask, record.file_path, record.second_path,
                &verdict, nullptr);
    benchmark::DoNotOptimize(verdict);
  }
  state.SetItemsProcessed(state.iterations());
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
