// Activating one policy whose rules are bound to monitor items: 1k, 10k and 100k rules, all on
// one item or spread over 1,000 items. The time is that of ActivatePolicy alone; peak_MiB is the
// resident-memory high-water mark the activation added (the kernel's peak is reset before each
// case), which holds the bound lists themselves and every copy published on the way.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"

namespace {

using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

// A line of /proc/self/status in KiB ("VmHWM", "VmRSS").
double StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

// Lets the high-water mark start again from the current resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ActivatePolicy(benchmark::State& state) {
  const int rules = static_cast<int>(state.range(0));
  const int items = static_cast<int>(state.range(1));
  win::Machine machine;
  win::SetCurrentMachine(&machine);
  double peak_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<EngineUnderTest>();
    std::vector<MonitorItem> list;
    for (int i = 1; i <= items; ++i) list.push_back(Item(i, kClassFile, 0x2, u"C:\\Bench\\*.exe"));
    t->AddItems(std::move(list), 0);
    HipsPolicy* policy = t->NewPolicy(u"{SCALE}");
    for (int r = 0; r < rules; ++r) {
      const auto id = static_cast<std::uint32_t>(1 + r % items);
      EngineUnderTest::AddRule(policy, 10 + r, 5, u"", {{id, id}});
    }
    ResetPeak();
    const double before = StatusKiB("VmRSS");
    state.ResumeTiming();
    t->engine()->ActivatePolicy(policy);
    state.PauseTiming();
    peak_mib = std::max(peak_mib, (StatusKiB("VmHWM") - before) / 1024.0);
    t.reset();
    state.ResumeTiming();
  }
  win::SetCurrentMachine(nullptr);
  state.counters["peak_MiB"] = peak_mib;
  state.counters["rules"] = rules;
}

BENCHMARK(BM_ActivatePolicy)
    ->ArgNames({"rules", "items"})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({1000, 1000})
    ->Args({10000, 1000})
    ->Args({100000, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
