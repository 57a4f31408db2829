// Decisions of file events through an extension rule, whose ExtProbe function asks three values
// through the query interface and decides nothing, against decisions of the same events through
// a rule of NoDecisionHandler, and the extension call alone; each on 1 and on 8 threads. Items
// per second are decisions (or calls) per second of wall time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "bench/decision_bench_support.h"
#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/fixed_text.h"
#include "platform/win/files.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "policy/hips_policy.h"
#include "tests/fixtures/ext_probe.h"

namespace {

using decision_bench::kWriteMask;
using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

// Each action id is used twice, once to register a handler and once in the policy rule that calls
// it, so the two uses must agree.
constexpr char16_t kExtensionActionId[] = u"{55AC9B10-AD73-4494-BCBB-E450AEC96075}";
constexpr char16_t kNoDecisionActionId[] = u"{1DDCFFC3-D356-4773-83AC-8978BD0966CA}";
// The same text goes into the rule's FuncGUID and into the function descriptor given to
// LoadPlugins; it is what ties a rule to ProbeThreeValues.
constexpr char16_t kFuncGuid[] = u"{BENCH-THREE-VALUES}";
constexpr std::int32_t kExtensionItem = 6001;
constexpr std::int32_t kPlainItem = 6002;

struct World {
  win::Machine machine;
  std::unique_ptr<EngineUnderTest> t;

  World() {
    win::SetCurrentMachine(&machine);
    // The simulated path is turned into the host file behind it, because the library is a real
    // file that must be in place before LoadPlugins is called below. Folders come first, as
    // copy_file does not create them, and overwrite_existing lets a copy from an earlier run be
    // replaced instead of raising an error.
    const auto host = win::HostPathOf(win::ProductProgramFolder() + u"ExtProbe.dll");
    std::filesystem::create_directories(host->parent_path());
    std::filesystem::copy_file(std::filesystem::path(BULWARK_EXTENSION_DIR) / "ExtProbe.dll", *host,
                               std::filesystem::copy_options::overwrite_existing);
    t = std::make_unique<EngineUnderTest>();
    // The two engine rules share class and access mask and differ in the acting program's folder,
    // so the subject passed to Decide picks the road: C:\Apps\Probed\app.exe matches 6001 and
    // C:\Apps\Plain\app.exe matches 6002.
    t->AddItems({Item(kExtensionItem, kClassFile, kWriteMask, u"C:\\Apps\\Probed\\*.exe"),
                 Item(kPlainItem, kClassFile, kWriteMask, u"C:\\Apps\\Plain\\*.exe")});
    CBulwark* engine = t->engine();
    engine->RegisterMonitorHandler(kExtensionActionId, engine, &ExtensionRuleHandler);
    engine->RegisterMonitorHandler(kNoDecisionActionId, engine, &NoDecisionHandler);
    HipsPolicy* p = t->NewPolicy(u"{BENCH}");
    // Each policy rule is bound to a range of one id, 6001 to 6001 here, so the two handlers
    // cannot both run for one event.
    EngineUnderTest::AddRule(p, 1, 3, kExtensionActionId, decision_bench::OnlyItem(kExtensionItem))->FuncGUID = kFuncGuid;
    EngineUnderTest::AddRule(p, 2, 3, kNoDecisionActionId, decision_bench::OnlyItem(kPlainItem));
    engine->ActivatePolicy(p);
    std::vector<std::unique_ptr<UserFuncDescriptor>> functions;
    functions.push_back(std::make_unique<UserFuncDescriptor>(u"ExtProbe.dll", u"ProbeThreeValues", kFuncGuid));
    engine->plugins_.LoadPlugins(functions);
  }
};

// The first thread to call builds the world while the others wait on the static's initialisation.
// The object is not deleted, so no engine or machine destructor runs at program exit.
World& TheWorld() {
  static World* world = new World();
  return *world;
}

// Each thread acts as its own process, 4000 to 4007 with eight threads. No expected verdict is
// passed, so any verdict is accepted and the timing loop does not stop on one.
void Decide(benchmark::State& state, const char16_t* subject) {
  decision_bench::DecideFileWrites(state, TheWorld().t->engine(), subject,
                                   4000 + static_cast<std::uint32_t>(state.thread_index()));
}

void BM_DecisionByExtensionRule(benchmark::State& state) {
  Decide(state, u"C:\\Apps\\Probed\\app.exe");
  // The rule must have reached the library's function.
  win::HMODULE probe = win::GetModuleHandleW(u"ExtProbe.dll");
  // A library that is not loaded and an export that is not found both leave calls null. The null
  // test stands before the call, so either case ends in the same error as a count of zero. Thread
  // 0 alone checks, after the timed loop.
  auto calls = probe ? reinterpret_cast<ExtProbeThreeValuesCalledFn>(win::GetProcAddress(probe, "ExtProbeThreeValuesCalled"))
                     : nullptr;
  if (state.thread_index() == 0 && (calls == nullptr || calls() == 0)) state.SkipWithError("extension not called");
}
void BM_DecisionByNoDecisionRule(benchmark::State& state) { Decide(state, u"C:\\Apps\\Plain\\app.exe"); }

// The extension call alone: the host's OnEvent with the event's objects already made.
void BM_ExtensionCallAlone(benchmark::State& state) {
  CBulwark* engine = TheWorld().t->engine();
  DriverEventType3 record{};
  KVStringUtils::CopyToFixed(record.image_path, u"C:\\Apps\\Probed\\app.exe");
  KVStringUtils::CopyToFixed(record.file_path, u"C:\\Data\\report.docx");
  HipsEvent event;
  event.type = kEventFile;
  event.record = &record;
  // Item, event, objects and rule are built by hand before the loop, per thread, so matching and
  // object creation stay out of the measured time. The slots are positional: 0 holds the target
  // file and 1 the acting program.
  MonitorItem item = Item(kExtensionItem, kClassFile, kWriteMask, u"C:\\Apps\\Probed\\*.exe");
  MatchContext match;
  match.objects = new EventObjectSet();
  match.objects->objects[0] = new ObjectInfo(kRoleObject, u"C:\\Data\\report.docx", -1);
  match.objects->objects[1] = new ObjectInfo(kRoleSubject, u"C:\\Apps\\Probed\\app.exe", -1);
  HipsRule rule(1, nullptr);
  rule.FuncGUID = kFuncGuid;
  for (auto _ : state) {
    // The verdict starts again at -1 in each iteration, so no call sees the result of the one
    // before.
    int verdict = -1;
    benchmark::DoNotOptimize(engine->plugins_.OnEvent(&item, &event, engine, &rule, &verdict, &match));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ExtensionCallAlone)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DecisionByExtensionRule)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DecisionByNoDecisionRule)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
