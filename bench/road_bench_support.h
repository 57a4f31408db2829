// What the road benchmarks share: a sink that allows everything without looking, the engine with
// a trivial policy (one file rule whose handler allows), the latency figures that the first
// thread reports for every thread's requests, and the kernel-protect road itself.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/check_work_thread.h"
#include "drivers/rkkplib.h"
#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "engine/hips_event.h"
#include "platform/kernel/kernel_protect_driver.h"
#include "platform/win/machine.h"

namespace road_bench {

class AllowSink final : public IRKKPNOTIFYCALLBACK {
 public:
  win::HRESULT OnProcessExit(const std::uint32_t*, std::uint32_t) override { return win::S_OK; }
  win::HRESULT OnKernelProcessEvent(const RkkspRequest*, std::uint32_t, int* v) override { return Allow(v); }
  win::HRESULT OnKernelRegistryEvent(const RkkspRequest*, int* v) override { return Allow(v); }
  win::HRESULT OnKernelFileEvent(const RkkspRequest*, int* v) override { return Allow(v); }
  win::HRESULT OnKernelEventType1(const RkkspRequest*, int* v) override { return Allow(v); }
  win::HRESULT OnKernelProcessAccessEvent(const RkkspRequest*, int* v) override { return Allow(v); }
  win::HRESULT OnFilterFileEvent(DriverEventType3*, int* v, const RkkspRequest*, void*) override { return Allow(v); }
  win::HRESULT OnFilterRegistryEvent(DriverEventType2*, int* v, const RkkspRequest*, void*) override {
    return Allow(v);
  }
  win::HRESULT OnFilterProcessEvent(DriverEventType0*, std::uint32_t, int* v, const RkkspRequest*, void*) override {
    return Allow(v);
  }
  win::HRESULT OnCameraProtectionEvent(DriverEventType5*, int* v, const RkkspRequest*, void*) override {
    return Allow(v);
  }

 private:
  static win::HRESULT Allow(int* v) {
    *v = 0;
    return win::S_OK;
  }
};

inline constexpr char16_t kTrivialHandler[] = u"{7B1C0DE0-0000-0000-0000-0000000000A1}";
inline constexpr std::int32_t kRoadItem = 4242;
// The access mask of the requests' file operation (1: write).
inline constexpr std::uint32_t kWriteMask = 0x2;

inline std::atomic<std::int64_t> g_handler_calls{0};

inline int AllowHandler(HipsRule*, MonitorItem*, void*, HipsEvent*, int*, MatchContext*) {
  g_handler_calls.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// The engine with the trivial policy: the rule matches writes of C:\app.exe under C:\data.
struct EngineSink {
  event_road_testing::EngineUnderTest engine;

  EngineSink() {
    MonitorItem item = event_road_testing::Item(kRoadItem, kClassFile, kWriteMask, u"C:\\app.exe");
    item.subject1 = u"C:\\data\\*";
    engine.AddItems({item});
    engine.engine()->RegisterMonitorHandler(kTrivialHandler, nullptr, &AllowHandler);
    HipsPolicy* policy = engine.NewPolicy(u"{ROAD}");
    event_road_testing::EngineUnderTest::AddRule(
        policy, 1, 3, kTrivialHandler,
        {{static_cast<std::uint32_t>(kRoadItem), static_cast<std::uint32_t>(kRoadItem)}});
    engine.engine()->ActivatePolicy(policy);
  }
};

// The latencies of one benchmark run, gathered from all its threads.
class Latencies {
 public:
  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    all_.clear();
    deposited_ = 0;
    g_handler_calls = 0;
  }
  // Each thread deposits its own; the first reports the percentiles of them all (the others
  // report 0, so the summed counters carry its figures). `with_engine`: the rule runs per request.
  void Report(benchmark::State& state, const std::vector<double>& mine, bool with_engine) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      all_.insert(all_.end(), mine.begin(), mine.end());
    }
    ++deposited_;
    if (state.thread_index() != 0) return;
    while (deposited_.load() < state.threads()) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(mu_);
    state.counters["p50_us"] = Percentile(0.50);
    state.counters["p99_us"] = Percentile(0.99);
    if (with_engine) {
      state.counters["rule_runs_per_request"] =
          static_cast<double>(g_handler_calls.load()) / static_cast<double>(all_.size());
    }
  }

 private:
  double Percentile(double p) {
    if (all_.empty()) return 0;
    const std::size_t i = std::min(all_.size() - 1, static_cast<std::size_t>(p * static_cast<double>(all_.size())));
    std::nth_element(all_.begin(), all_.begin() + static_cast<std::ptrdiff_t>(i), all_.end());
    return all_[i];
  }

  std::mutex mu_;
  std::vector<double> all_;
  std::atomic<int> deposited_{0};
};

// One kernel-protect road for a whole benchmark run (all its threads).
struct KernelRoad {
  win::ScopedMachine machine;
  std::shared_ptr<simkernel::KernelProtectDriver> driver;
  CCheckWorkThread watchdog;
  AllowSink allow;
  std::unique_ptr<EngineSink> engine;
  RKKPLIB* client = nullptr;

  explicit KernelRoad(bool with_engine) {
    if (with_engine) engine = std::make_unique<EngineSink>();
    IRKKPNOTIFYCALLBACK* sink = engine ? static_cast<IRKKPNOTIFYCALLBACK*>(engine->engine.engine()) : &allow;
    driver = simkernel::KernelProtectDriver::Install(*machine);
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
    client->StartEvents(&status);
    while (!driver->channel_open()) std::this_thread::yield();
  }
  ~KernelRoad() {
    int status = 0;
    client->StopEvents(&status);
    client->Release();
  }
};

}  // namespace road_bench
