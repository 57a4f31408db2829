// Decisions of file events through the cloud-query rule, which finds the stored answer about the
// writer and the file in the file result cache and blocks, against decisions of the same events
// through a rule of NoDecisionHandler; each on 1 and on 4 threads. Items per second are
// decisions per second of wall time.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/fixed_text.h"
#include "handlers/cloud_query_handler.h"
#include "platform/libs/cloud/cloud_service.h"
#include "platform/win/clock.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"
#include "scan/cloud_query.h"
#include "scan/cloud_test_support.h"

namespace {

using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

constexpr char16_t kCloudActionId[] = u"{4A7053E5-0BAA-476d-8D3B-DA3874204580}";
constexpr char16_t kNoDecisionActionId[] = u"{1DDCFFC3-D356-4773-83AC-8978BD0966CA}";
constexpr std::int32_t kCloudItem = 6101;
constexpr std::int32_t kPlainItem = 6102;
constexpr std::uint32_t kWriteMask = 0x2;
constexpr char16_t kCloudWriter[] = u"C:\\Apps\\Cloud\\app.exe";
constexpr char16_t kPlainWriter[] = u"C:\\Apps\\Plain\\app.exe";
constexpr char16_t kTarget[] = u"C:\\Data\\report.docx";

// Shared by both benchmarks and all their threads. The constructor can return early, leaving t
// null and ready false, so ready has to be tested before t is used.
struct World {
  win::Machine machine;
  std::unique_ptr<EngineUnderTest> t;
  bool ready = false;

  World() {
    // Comes first because the files, the cloud table and the engine below are all set up against
    // the current machine.
    win::SetCurrentMachine(&machine);
    cloud_test::WriteMachineFile(kCloudWriter, "the cloud's writer");
    cloud_test::WriteMachineFile(kPlainWriter, "a plain writer");
    cloud_test::WriteMachineFile(kTarget, "a report");
    // The stored answer: type 2 blocks.
    cloud::CloudTable table;
    cloud::FileAnswer answer;
    // Item, subject and object repeat what the timed event carries (item 6101, the cloud writer,
    // the target), so that the stored answer belongs to that event.
    answer.item = kCloudItem;
    answer.subject = kCloudWriter;
    answer.object = kTarget;
    answer.type = 2;
    // One day ahead in seconds, so the answer does not expire while the benchmark runs.
    answer.expiry = win::_time64(nullptr) + 86400;
    answer.sub_results = {{0, 1, 0, 0, u"report", u"<FileCfg Desc=\"a report\"/>"}, {1, 2, 0, 0, u"app", u""}};
    table.files.push_back(answer);
    if (!cloud::Start(machine, table)) return;
    cloud::Stop();

    t = std::make_unique<EngineUnderTest>();
    // Each pattern covers one writer's folder, so an event of either writer matches one item and
    // through it one rule.
    t->AddItems({Item(kCloudItem, kClassFile, kWriteMask, u"C:\\Apps\\Cloud\\*.exe"),
                 Item(kPlainItem, kClassFile, kWriteMask, u"C:\\Apps\\Plain\\*.exe")});
    CBulwark* engine = t->engine();
    engine->RegisterMonitorHandler(kCloudActionId, engine, &CloudQueryHandler);
    engine->RegisterMonitorHandler(kNoDecisionActionId, engine, &NoDecisionHandler);
    HipsPolicy* p = t->NewPolicy(u"{BENCH}");
    // Turns an item number into a range holding just that number: 6101 becomes {6101, 6101}.
    const auto id = [](std::int32_t i) {
      return std::vector<IdRange>{{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)}};
    };
    EngineUnderTest::AddRule(p, 1, 3, kCloudActionId, id(kCloudItem));
    EngineUnderTest::AddRule(p, 2, 3, kNoDecisionActionId, id(kPlainItem));
    engine->ActivatePolicy(p);
    // Last step, so ready is true only when the cloud setup and the clients both succeeded.
    ready = engine->cloud_query_.StartClients(CloudManagerSettings{});
  }
};

World& TheWorld() {
  // The first caller builds the world while other threads wait at the static. It is never deleted,
  // so the machine stays current until the process ends.
  static World* world = new World();
  return *world;
}

void Decide(benchmark::State& state, const char16_t* subject, int expected) {
  World& world = TheWorld();
  if (!world.ready) {
    state.SkipWithError("the cloud clients did not start");
    return;
  }
  CBulwark* engine = world.t->engine();
  DriverEventType3 record{};
  KVStringUtils::CopyToFixed(record.image_path, subject);
  KVStringUtils::CopyToFixed(record.file_path, kTarget);
  // Gives each thread its own process: threads 0 to 3 become 4000 to 4003.
  record.process_id = 4000 + static_cast<std::uint32_t>(state.thread_index());
  record.operation = 1;
  int verdict = -1;
  for (auto _ : state) {
    HipsEvent event;
    event.type = kEventFile;
    event.record = &record;
    // Reset on every pass, so a verdict left by the previous decision cannot satisfy the check
    // after the loop, which sees the last decision only.
    verdict = -1;
    DecideEvent(&event, record.image_path, engine, kClassFile, kWriteMask, record.file_path, record.second_path,
                &verdict, nullptr);
    benchmark::DoNotOptimize(verdict);
  }
  if (verdict != expected) state.SkipWithError("the rule did not decide as its answer says");
  state.SetItemsProcessed(state.iterations());
}

// The type 2 answer must turn into verdict 1, whereas the no-decision rule below has to end at 0.
void BM_DecisionByCloudQueryRule(benchmark::State& state) { Decide(state, kCloudWriter, 1); }
void BM_DecisionByNoDecisionRule(benchmark::State& state) { Decide(state, kPlainWriter, 0); }

BENCHMARK(BM_DecisionByCloudQueryRule)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DecisionByNoDecisionRule)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
