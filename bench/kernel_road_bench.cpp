// Requests per second and reply latency (median, 99th percentile) of the kernel-protect road:
// submit in the simulated driver -> semaphore -> event thread read -> pool dispatcher -> worker
// -> sink -> reply -> the submitter's future. Two sinks: one that allows everything without
// looking (the road alone), and the engine itself with a trivial policy (one engine rule that
// matches the request, bound to one rule whose handler allows).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/check_work_thread.h"
#include "drivers/rkkplib.h"
#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "engine/hips_event.h"
#include "foundation/codec/rkksp_request.h"
#include "platform/kernel/kernel_protect_driver.h"
#include "platform/win/machine.h"
#include "bench/road_bench_support.h"

namespace {

using simkernel::RequestField;

road_bench::KernelRoad* g_road = nullptr;
road_bench::Latencies g_latencies;

void SetUpRoad(bool with_engine) {
  g_road = new road_bench::KernelRoad(with_engine);
  g_latencies.Reset();
}
void SetUpAllow(const benchmark::State&) { SetUpRoad(false); }
void SetUpEngine(const benchmark::State&) { SetUpRoad(true); }

void TearDown(const benchmark::State&) {
  delete g_road;
  g_road = nullptr;
}

void BM_KernelRoad(benchmark::State& state) {
  const std::vector<RequestField> fields = {RequestField::U32(0, 1200), RequestField::Text(4, u"C:\\app.exe"),
                                            RequestField::Text(9, u"C:\\data\\file.txt"), RequestField::Text(12, u"")};
  std::vector<double> latencies;
  latencies.reserve(1 << 16);
  std::uint32_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto verdict = g_road->driver->Submit(3, 1, fields, true, 0x1000 + state.thread_index(), ++n).get();
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (verdict.outcome != simkernel::Outcome::kAnswered || verdict.verdict != 0) {
      state.SkipWithError("a request was not allowed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  g_latencies.Report(state, latencies, g_road->engine != nullptr);
}

// The body is shared; the separate function gives the engine runs their own name and setup hook.
void BM_KernelRoadEngine(benchmark::State& state) { BM_KernelRoad(state); }

BENCHMARK(BM_KernelRoad)->Setup(SetUpAllow)->Teardown(TearDown)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_KernelRoadEngine)->Setup(SetUpEngine)->Teardown(TearDown)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
