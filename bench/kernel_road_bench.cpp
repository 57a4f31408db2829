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

namespace {

using simkernel::KernelProtectDriver;
using simkernel::RequestField;

// The OnKernel callbacks that carry a verdict all go through Allow, so a request costs the sink
// almost nothing. The filter and camera callbacks fail without writing a verdict.
class AllowSink final : public IRKKPNOTIFYCALLBACK {
 public:
  win::HRESULT OnProcessExit(const std::uint32_t*, std::uint32_t) override { return win::S_OK; }
  win::HRESULT OnKernelProcessEvent(const RkkspRequest*, std::uint32_t, int* v) override { return Allow(v); }
  win::HRESULT OnKernelRegistryEvent(const RkkspRequest*, int* v) override { return Allow(v); }
  win::HRESULT OnKernelFileEvent(const RkkspRequest*, int* v) override { return Allow(v); }
  win::HRESULT OnKernelEventType1(const RkkspRequest*, int* v) override { return Allow(v); }
  win::HRESULT OnKernelProcessAccessEvent(const RkkspRequest*, int* v) override { return Allow(v); }
  win::HRESULT OnFilterFileEvent(DriverEventType3*, int*, const RkkspRequest*, void*) override { return win::E_FAIL; }
  win::HRESULT OnFilterRegistryEvent(DriverEventType2*, int*, const RkkspRequest*, void*) override {
    return win::E_FAIL;
  }
  win::HRESULT OnFilterProcessEvent(DriverEventType0*, std::uint32_t, int*, const RkkspRequest*, void*) override {
    return win::E_FAIL;
  }
  win::HRESULT OnCameraProtectionEvent(DriverEventType5*, int*, const RkkspRequest*, void*) override {
    return win::E_FAIL;
  }

 private:
  // v must point at a verdict slot, because it is written without a null check.
  static win::HRESULT Allow(int* v) {
    *v = 0;
    return win::S_OK;
  }
};

// The same text registers AllowHandler and names it in the policy rule, so the two uses must stay
// equal.
constexpr char16_t kTrivialHandler[] = u"{7B1C0DE0-0000-0000-0000-0000000000A1}";
constexpr std::int32_t kRoadItem = 4242;
// The access mask of the requests' file operation (1: write).
constexpr std::uint32_t kWriteMask = 0x2;

// A relaxed tally is enough, since the first thread reads it only after every submitter has left
// its loop.
std::atomic<std::int64_t> g_handler_calls{0};

int AllowHandler(HipsRule*, MonitorItem*, void*, HipsEvent*, int*, MatchContext*) {
  g_handler_calls.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// The engine with the trivial policy; built on the road's machine.
struct EngineSink {
  event_road_testing::EngineUnderTest engine;

  EngineSink() {
    // The item has to match the fields that BM_KernelRoad submits: C:\app.exe is the same path,
    // and C:\data\* covers C:\data\file.txt. If one side changes alone, the handler no longer runs
    // and rule_runs_per_request falls below 1.
    MonitorItem item = event_road_testing::Item(kRoadItem, kClassFile, kWriteMask, u"C:\\app.exe");
    item.subject1 = u"C:\\data\\*";
    engine.AddItems({item});
    engine.engine()->RegisterMonitorHandler(kTrivialHandler, nullptr, &AllowHandler);
    HipsPolicy* policy = engine.NewPolicy(u"{ROAD}");
    // The id range starts and ends at 4242, which binds the rule to that single item.
    event_road_testing::EngineUnderTest::AddRule(
        policy, 1, 3, kTrivialHandler,
        {{static_cast<std::uint32_t>(kRoadItem), static_cast<std::uint32_t>(kRoadItem)}});
    engine.engine()->ActivatePolicy(policy);
  }
};

// One road for a whole benchmark run (all its threads).
struct Road {
  // Declared first, so it is built before the other members and destroyed after them. The
  // watchdog's destructor stops a running thread only while there is a current machine.
  win::ScopedMachine machine;
  std::shared_ptr<KernelProtectDriver> driver;
  // Each road has its own watchdog, handed over through the settings, so no watchdog state passes
  // from one run to the next.
  CCheckWorkThread watchdog;
  AllowSink allow;
  std::unique_ptr<EngineSink> engine;
  RKKPLIB* client = nullptr;

  explicit Road(bool with_engine) {
    if (with_engine) engine = std::make_unique<EngineSink>();
    // Without an engine the road falls back to the member sink. Either way the sink belongs to the
    // road and outlives the client's use of it.
    IRKKPNOTIFYCALLBACK* sink = engine ? static_cast<IRKKPNOTIFYCALLBACK*>(engine->engine.engine()) : &allow;
    driver = KernelProtectDriver::Install(*machine);
    auto s = driver->settings();
    s.record_calls = false;
    driver->set_settings(s);
    KernelProtectSettings settings;
    settings.watchdog = &watchdog;
    client = new RKKPLIB(1, settings);
    client->Init(0);
    int status = 0;
    client->LoadDriver(&status);
    client->SetEventSink(sink, &status);
    // The constructor then yields until the driver reports its channel open, so that no request is
    // submitted or timed before that.
    client->StartEvents(&status);
    while (!driver->channel_open()) std::this_thread::yield();
  }
  ~Road() {
    int status = 0;
    // Events stop and the client is released before any member goes away, because the client holds
    // pointers to the sink and the watchdog.
    client->StopEvents(&status);
    client->Release();
  }
};

// Set and cleared by the setup and teardown hooks, which run while no benchmark thread does, so
// the threads read it without a lock.
Road* g_road = nullptr;
std::mutex g_mu;
std::vector<double> g_latencies_us;
// Counts the threads whose latencies are already in g_latencies_us.
std::atomic<int> g_deposited{0};

// The library calls this before each run, including the short trial runs that settle the iteration
// count, so the totals are reset here to keep earlier samples out of the figures.
void SetUpRoad(bool with_engine) {
  g_road = new Road(with_engine);
  g_latencies_us.clear();
  g_deposited = 0;
  g_handler_calls = 0;
}
void SetUpAllow(const benchmark::State&) { SetUpRoad(false); }
void SetUpEngine(const benchmark::State&) { SetUpRoad(true); }

void TearDown(const benchmark::State&) {
  delete g_road;
  g_road = nullptr;
}

// Takes the element at index p * size of the sorted order, without sorting fully: 1000 samples at
// 0.99 give index 990. The index is capped at the last element, an empty set gives 0, and v is
// left reordered.
double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}

void BM_KernelRoad(benchmark::State& state) {
  const std::vector<RequestField> fields = {RequestField::U32(0, 1200), RequestField::Text(4, u"C:\\app.exe"),
                                            RequestField::Text(9, u"C:\\data\\file.txt"), RequestField::Text(12, u"")};
  std::vector<double> latencies;
  // Room for 65536 samples is taken before timing, so that the vector does not grow inside the
  // loop until a thread passes that count.
  latencies.reserve(1 << 16);
  std::uint32_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // get() blocks until the reply arrives, so each thread has at most one request open, and eight
    // threads at most eight. The thread index gives every thread its own value from 0x1000 up.
    auto verdict = g_road->driver->Submit(3, 1, fields, true, 0x1000 + state.thread_index(), ++n).get();
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (verdict.outcome != simkernel::Outcome::kAnswered || verdict.verdict != 0) {
      state.SkipWithError("a request was not allowed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Samples are merged once per thread after the timed loop, which keeps the lock out of the
    // measured latencies.
    g_latencies_us.insert(g_latencies_us.end(), latencies.begin(), latencies.end());
  }
  // Raised only after the insert, so a count equal to the thread count means that all samples are
  // present.
  ++g_deposited;
  // The first thread reports the percentiles of every thread's requests; the others report 0,
  // so the summed counters carry its figures.
  if (state.thread_index() == 0) {
    while (g_deposited.load() < state.threads()) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(g_mu);
    state.counters["p50_us"] = Percentile(g_latencies_us, 0.50);
    state.counters["p99_us"] = Percentile(g_latencies_us, 0.99);
    // 1 with the engine: every request ran the policy's rule.
    if (g_road->engine) {
      state.counters["rule_runs_per_request"] =
          static_cast<double>(g_handler_calls.load()) / static_cast<double>(g_latencies_us.size());
    }
  }
}

// The body is shared; the separate function gives the engine runs their own name and setup hook.
void BM_KernelRoadEngine(benchmark::State& state) { BM_KernelRoad(state); }

BENCHMARK(BM_KernelRoad)->Setup(SetUpAllow)->Teardown(TearDown)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_KernelRoadEngine)->Setup(SetUpEngine)->Teardown(TearDown)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
