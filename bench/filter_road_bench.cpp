// Messages per second and verdict latency (median, 99th percentile) of the filter road: submit in
// the simulated system-monitor driver -> filter port -> a message thread of the filter library
// -> CFileFilter -> sink -> FilterReplyMessage -> the submitter's future; and, in the same run,
// the kernel-protect road with the same sinks for comparison. Sinks: one that allows everything
// without looking, and the engine itself with a trivial policy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/road_bench_support.h"
#include "drivers/check_work_thread.h"
#include "drivers/file_filter.h"
#include "platform/kernel/system_monitor_driver.h"
#include "platform/libs/orvfileflt/orvfileflt.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"

namespace {

using simkernel::FilterField;

// One filter road for a whole benchmark run (all its threads), on 64-bit Windows.
struct FilterRoad {
  // Members are destroyed in reverse order, so the machine goes last, after the driver and both
  // sinks. The sinks are released after the destructor's body has stopped the client that uses
  // them.
  win::ScopedMachine machine;
  std::shared_ptr<simkernel::SystemMonitorDriver> driver;
  road_bench::AllowSink allow;
  std::unique_ptr<road_bench::EngineSink> engine;
  CFileFilter* client = nullptr;
  win::HMODULE engine_module = nullptr;

  explicit FilterRoad(bool with_engine) {
    if (with_engine) engine = std::make_unique<road_bench::EngineSink>();
    // The client is given a plain pointer to one of the two sinks, so that sink must live until
    // events have stopped. The cast gives both branches of the choice one common type.
    IRKKPNOTIFYCALLBACK* sink = engine ? static_cast<IRKKPNOTIFYCALLBACK*>(engine->engine.engine()) : &allow;
    orvfileflt::Reset();
    orvfileflt::Register(*machine);
    // The module is registered under this name with its one export before LoadLibraryW asks for
    // it, since there is no such file to load.
    machine->modules().Register(u"Bulwark.dll",
                                {{"CheckWorkThreadQueryInterFace", win::ExportOf(&CheckWorkThreadQueryInterFace)}});
    engine_module = win::LoadLibraryW(u"Bulwark.dll");
    // The order matters from here on: the driver is installed before the client loads it, and the
    // sink is set before events start, so the first message already has a receiver.
    driver = simkernel::SystemMonitorDriver::Install(*machine);
    client = new CFileFilter(2, FileFilterSettings{});
    client->Init(0);
    client->LoadDriver(nullptr);
    client->SetEventSink(sink, nullptr);
    client->StartEvents(nullptr);
  }
  // Undoes the constructor in reverse: events stop, the client is shut down and gives up its
  // reference through Release rather than delete, and the module is freed last.
  ~FilterRoad() {
    client->StopEvents(nullptr);
    client->Uninit(0);
    client->Release();
    win::FreeLibrary(engine_module);
  }
};

// The benchmark library calls Setup once before the threads of a run start and Teardown once after
// they end, so these globals are shared by all threads of a run without being replaced under them.
// Each run, trial runs for the iteration count included, gets a new road and emptied latencies.
std::unique_ptr<FilterRoad> g_filter;
std::unique_ptr<road_bench::KernelRoad> g_kernel;
road_bench::Latencies g_latencies;

void SetUpFilterAllow(const benchmark::State&) {
  g_filter = std::make_unique<FilterRoad>(false);
  g_latencies.Reset();
}
void SetUpFilterEngine(const benchmark::State&) {
  g_filter = std::make_unique<FilterRoad>(true);
  g_latencies.Reset();
}
void SetUpKernelAllow(const benchmark::State&) {
  g_kernel = std::make_unique<road_bench::KernelRoad>(false);
  g_latencies.Reset();
}
void SetUpKernelEngine(const benchmark::State&) {
  g_kernel = std::make_unique<road_bench::KernelRoad>(true);
  g_latencies.Reset();
}
// Resetting an empty pointer does nothing, so one teardown serves both roads.
void TearDownAll(const benchmark::State&) {
  g_filter.reset();
  g_kernel.reset();
}

// The fields are positional, so their order must be kept. The process id 1200 stands both in the
// header and in the third field, and the two should change together.
simkernel::FilterMessage WriteMessage(std::uint32_t thread_id) {
  simkernel::FilterMessage m;
  m.id = simkernel::kFilterFileMessage;
  m.sender_pid = 1200;
  m.field_area = simkernel::FilterFieldList(
      {FilterField::Int(1), FilterField::Text(u"C:\\app.exe"), FilterField::Int(1200),
       FilterField::Text(u"C:\\data\\file.txt"), FilterField::Text(u""), FilterField::Int(thread_id),
       FilterField::Int(0)});
  return m;
}

void BM_FilterRoad(benchmark::State& state) {
  // Built once per thread, outside the timing; thread 7 of eight sends 0x2007 as its thread id.
  const simkernel::FilterMessage message = WriteMessage(0x2000 + static_cast<std::uint32_t>(state.thread_index()));
  std::vector<double> latencies;
  // Room for 65,536 samples up front keeps reallocation out of the loop until a thread passes that
  // count.
  latencies.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // get() blocks until the verdict arrives, so each thread has one message under way at a time:
    // eight threads put at most eight on the road. The sample is stored after the clock is read,
    // so storing it adds to the wall time but not to that latency.
    const simkernel::Verdict v = g_filter->driver->Submit(message).get();
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (v.outcome != simkernel::Outcome::kAnswered || v.verdict != 0) {
      state.SkipWithError("a message was not allowed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  g_latencies.Report(state, latencies, g_filter->engine != nullptr);
}
// Same body under another name, so results are listed apart; the Setup function registered with it
// decides that the engine is the sink.
void BM_FilterRoadEngine(benchmark::State& state) { BM_FilterRoad(state); }

void BM_KernelRoadSameRun(benchmark::State& state) {
  // The same process, program and file as in WriteMessage, so both roads put a like event before
  // the sinks.
  const std::vector<simkernel::RequestField> fields = {
      simkernel::RequestField::U32(0, 1200), simkernel::RequestField::Text(4, u"C:\\app.exe"),
      simkernel::RequestField::Text(9, u"C:\\data\\file.txt"), simkernel::RequestField::Text(12, u"")};
  std::vector<double> latencies;
  latencies.reserve(1 << 16);
  std::uint32_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The counter belongs to the thread and starts at 1, so threads reuse the same numbers; the
    // thread id beside it differs, 0x1003 for thread 3.
    const simkernel::Verdict v = g_kernel->driver->Submit(3, 1, fields, true, 0x1000 + state.thread_index(), ++n).get();
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (v.outcome != simkernel::Outcome::kAnswered || v.verdict != 0) {
      state.SkipWithError("a request was not allowed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  g_latencies.Report(state, latencies, g_kernel->engine != nullptr);
}
void BM_KernelRoadSameRunEngine(benchmark::State& state) { BM_KernelRoadSameRun(state); }

// The Setup must fit the body: BM_FilterRoad reads g_filter and BM_KernelRoadSameRun reads
// g_kernel, and the other pointer is null during that run.
BENCHMARK(BM_FilterRoad)->Setup(SetUpFilterAllow)->Teardown(TearDownAll)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_FilterRoadEngine)->Setup(SetUpFilterEngine)->Teardown(TearDownAll)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_KernelRoadSameRun)->Setup(SetUpKernelAllow)->Teardown(TearDownAll)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_KernelRoadSameRunEngine)
    ->Setup(SetUpKernelEngine)
    ->Teardown(TearDownAll)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
