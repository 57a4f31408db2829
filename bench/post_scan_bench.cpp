// The post-scan on the deciding thread, on a stand-in machine with the engine stand-in loaded:
//   Plain: a file event whose matched rule calls a trivial handler;
//   PostScan: the same event with the rule calling the post-scan target handler, each decision
//     with a new target path (after the first 1000 queued paths the handler's budget is spent and
//     it only tests its gate, as in the product);
//   PostScanAdmitting: as PostScan with the manager restarted (untimed) every 900 decisions, so
//     every timed decision admits and queues its path;
//   Admission: CPostScanMgr::ScanObjectFile alone, restarted (untimed) every 40000 paths, before
//     the buckets fill.
// Items per second are decisions (or admissions) per second of wall time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "bench/decision_bench_support.h"
#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/fixed_text.h"
#include "handlers/post_scan_handlers.h"
#include "platform/libs/wexeng/wexeng.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"

namespace {

using decision_bench::kWriteMask;
using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

constexpr char16_t kTrivial[] = u"{7B1C0DE0-0000-0000-0000-000000000000}";
constexpr char16_t kPostScanTarget[] = u"{ED810E05-53C1-47b3-ABE0-63DF8E7C846B}";
constexpr std::int32_t kPlainItem = 9998;
constexpr std::int32_t kPostScanItem = 9999;

int TrivialHandler(HipsRule*, MonitorItem*, void*, HipsEvent*, int*, MatchContext*) { return 0; }

struct World {
  win::Machine machine;
  std::unique_ptr<EngineUnderTest> t;

  World() {
    win::SetCurrentMachine(&machine);
    wexeng::Register(machine);
    t = std::make_unique<EngineUnderTest>();
    MonitorItem plain = Item(kPlainItem, kClassFile, kWriteMask, u"C:\\Users\\*\\Plain\\*.exe");
    plain.subject1 = u"C:\\Data\\*";
    MonitorItem scanned = Item(kPostScanItem, kClassFile, kWriteMask, u"C:\\Users\\*\\Scanned\\*.exe");
    scanned.subject1 = u"C:\\Data\\*";
    t->AddItems({plain, scanned});
    CBulwark* engine = t->engine();
    engine->RegisterMonitorHandler(kTrivial, nullptr, &TrivialHandler);
    engine->RegisterMonitorHandler(kPostScanTarget, engine, &PostScanTargetHandler);
    HipsPolicy* p = t->NewPolicy(u"{BENCH}");
    EngineUnderTest::AddRule(p, 1, 3, kTrivial, decision_bench::OnlyItem(kPlainItem));
    EngineUnderTest::AddRule(p, 2, 3, kPostScanTarget, decision_bench::OnlyItem(kPostScanItem));
    engine->ActivatePolicy(p);
    if (!engine->post_scan_.Start()) std::abort();
  }
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

std::atomic<std::uint64_t> g_path_number{0};

void Decide(benchmark::State& state, const char16_t* subject, int restart_every) {
  World& w = TheWorld();
  CBulwark* engine = w.t->engine();
  DriverEventType3 record{};
  KVStringUtils::CopyToFixed(record.image_path, subject);
  record.process_id = 4242;
  record.operation = 1;
  int since_restart = 0;
  for (auto _ : state) {
    if (restart_every != 0 && ++since_restart == restart_every) {
      state.PauseTiming();
      engine->post_scan_.Stop();
      engine->post_scan_.Start();
      since_restart = 0;
      state.ResumeTiming();
    }
    const std::u16string n = [] {
      const std::string s = std::to_string(++g_path_number);
      return std::u16string(s.begin(), s.end());
    }();
    KVStringUtils::CopyToFixed(record.file_path, (u"C:\\Data\\f" + n + u".docx").c_str());
    benchmark::DoNotOptimize(decision_bench::DecideFileWrite(engine, record));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DecisionPlain(benchmark::State& state) { Decide(state, u"C:\\Users\\bench\\Plain\\app.exe", 0); }
void BM_DecisionPostScan(benchmark::State& state) { Decide(state, u"C:\\Users\\bench\\Scanned\\app.exe", 0); }
void BM_DecisionPostScanAdmitting(benchmark::State& state) {
  Decide(state, u"C:\\Users\\bench\\Scanned\\app.exe", 900);
}

void BM_Admission(benchmark::State& state) {
  CPostScanMgr& mgr = TheWorld().t->engine()->post_scan_;
  DriverEventType3 record{};
  HipsEvent event;
  event.type = kEventFile;
  event.record = &record;
  std::uint64_t n = 0;
  int queued = 0;
  for (auto _ : state) {
    if (++n % 40000 == 0) {
      state.PauseTiming();
      mgr.Stop();
      mgr.Start();
      state.ResumeTiming();
    }
    const std::string s = std::to_string(n);
    KVStringUtils::CopyToFixed(record.file_path, (u"C:\\Data\\a" + std::u16string(s.begin(), s.end())).c_str());
    queued += mgr.ScanObjectFile(&event);
  }
  state.counters["queued"] = queued;
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DecisionPlain)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DecisionPostScan)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DecisionPostScanAdmitting)->Threads(1)->UseRealTime();
BENCHMARK(BM_Admission)->Threads(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
