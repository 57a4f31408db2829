// Requests per second and reply latency (median, 99th percentile) of the kernel-protect road:
// submit in the simulated driver -> semaphore -> event thread read -> pool dispatcher -> worker
// -> sink (a trivial policy that allows everything) -> reply -> the submitter's future.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/check_work_thread.h"
#include "drivers/rkkplib.h"
#include "engine/hips_event.h"
#include "foundation/codec/rkksp_request.h"
#include "platform/kernel/kernel_protect_driver.h"
#include "platform/win/machine.h"

namespace {

using simkernel::KernelProtectDriver;
using simkernel::RequestField;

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
  static win::HRESULT Allow(int* v) {
    *v = 0;
    return win::S_OK;
  }
};

// One road for a whole benchmark run (all its threads).
struct Road {
  win::ScopedMachine machine;
  std::shared_ptr<KernelProtectDriver> driver;
  CCheckWorkThread watchdog;
  AllowSink sink;
  RKKPLIB* client = nullptr;

  Road() {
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
    client->SetEventSink(&sink, &status);
    client->StartEvents(&status);
    while (!driver->channel_open()) std::this_thread::yield();
  }
  ~Road() {
    int status = 0;
    client->StopEvents(&status);
    client->Release();
  }
};

Road* g_road = nullptr;
std::mutex g_mu;
std::vector<double> g_latencies_us;
std::atomic<int> g_deposited{0};

void SetUp(const benchmark::State&) {
  g_road = new Road;
  g_latencies_us.clear();
  g_deposited = 0;
}

void TearDown(const benchmark::State&) {
  delete g_road;
  g_road = nullptr;
}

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
  latencies.reserve(1 << 16);
  std::uint32_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto verdict = g_road->driver->Submit(3, 1, fields, true, 0x1000 + state.thread_index(), ++n).get();
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(verdict);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_latencies_us.insert(g_latencies_us.end(), latencies.begin(), latencies.end());
  }
  ++g_deposited;
  // The first thread reports the percentiles of every thread's requests; the others report 0,
  // so the summed counters carry its figures.
  if (state.thread_index() == 0) {
    while (g_deposited.load() < state.threads()) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(g_mu);
    state.counters["p50_us"] = Percentile(g_latencies_us, 0.50);
    state.counters["p99_us"] = Percentile(g_latencies_us, 0.99);
  }
}

BENCHMARK(BM_KernelRoad)->Setup(SetUp)->Teardown(TearDown)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
