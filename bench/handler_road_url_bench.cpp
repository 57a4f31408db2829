// Network reports through the engine's registry sink: a browser's connection decided by the URL
// rule, whose URL the URL result cache already knows (type 1, allow), against the same report of
// another browser decided by a rule of NoDecisionHandler; each on 1 and on 4 threads. Items per
// second are decisions per second of wall time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "engine/handler_registry.h"
#include "foundation/codec/tlv_list_builder.h"
#include "foundation/text/utf8.h"
#include "handlers/network_handlers.h"
#include "platform/libs/com_server/test_file.h"
#include "platform/libs/sealwick/sealwick.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"
#include "scan/cloud_database.h"

namespace {

using event_road_testing::EngineUnderTest;

constexpr char16_t kUrlCheck[] = u"{637C6495-88EE-4afa-A53E-1F3F1C983D86}";
constexpr char16_t kNoDecision[] = u"{1DDCFFC3-D356-4773-83AC-8978BD0966CA}";
constexpr char16_t kUrl[] = u"http://news.example/today";
constexpr char16_t kCheckedBrowser[] = u"C:\\Browsers\\Checked\\browser.exe";
constexpr char16_t kPlainBrowser[] = u"C:\\Browsers\\Plain\\browser.exe";
// Set value: the operation code 0 of a registry-layout report, mask 0x10.
constexpr std::uint32_t kConnectMask = 0x10;

// The machine, the engine with its two rules, and the cached answer about the URL.
class UrlRoad {
 public:
  UrlRoad() {
    for (const char16_t* browser : {kCheckedBrowser, kPlainBrowser}) com_server::WriteMachineFile(browser, "MZ browser");
    if (!EnableCloudCaches()) return;
    UrlQueryRequest query;
    const std::string bytes = KVStringUtils::WStringToUtf8(kUrl);
    Sealwick::KVGetBufferMD5(bytes.data(), static_cast<std::uint32_t>(bytes.size()), query.url_digest.data());
    query.url = kUrl;
    UrlQueryReply allow;
    allow.type = 1;
    if (!CURLCloudDataBase::Instance()->Insert(query, allow)) return;

    CBulwark* engine = t_.engine();
    t_.AddItems({event_road_testing::Item(9101, kClassRegistry, kConnectMask, u"C:\\Browsers\\Checked\\*"),
                 event_road_testing::Item(9102, kClassRegistry, kConnectMask, u"C:\\Browsers\\Plain\\*")});
    engine->RegisterMonitorHandler(kUrlCheck, engine, &UrlCheckHandler);
    engine->RegisterMonitorHandler(kNoDecision, engine, &NoDecisionHandler);
    HipsPolicy* policy = t_.NewPolicy(u"{URLBENCH}");
    EngineUnderTest::AddRule(policy, 1, 3, kUrlCheck, {{9101, 9101}});
    EngineUnderTest::AddRule(policy, 2, 3, kNoDecision, {{9102, 9102}});
    engine->ActivatePolicy(policy);
    engine->network_started_ = 1;
    ready_ = true;
  }

  bool ready() const { return ready_; }
  CBulwark* engine() { return t_.engine(); }

 private:
  // Current before the engine is built.
  struct CurrentMachine {
    CurrentMachine() { win::SetCurrentMachine(&machine); }
    win::Machine machine;
  } machine_;
  EngineUnderTest t_;
  bool ready_ = false;
};

UrlRoad& Road() {
  static UrlRoad* road = new UrlRoad();
  return *road;
}

// Decides one report of `browser` per iteration; the URL rule must answer 1 (it decided) and
// the plain rule must leave the verdict at 0.
void Connect(benchmark::State& state, const char16_t* browser) {
  UrlRoad& road = Road();
  if (!road.ready()) {
    state.SkipWithError("the URL cache could not be set up");
    return;
  }
  TlvListBuilder list;
  list.Number(0, 5000 + static_cast<std::uint32_t>(state.thread_index())).Text(4, browser).Text(6, u"");
  list.Text(7, kUrl).Text(8, u"198.51.100.4:80");
  const RkkspRequest request = list.Request(2, 0, 0x7900 + static_cast<std::uint32_t>(state.thread_index()));
  int verdict = -1;
  for (auto _ : state) {
    verdict = -1;
    road.engine()->OnKernelRegistryEvent(&request, &verdict);
    benchmark::DoNotOptimize(verdict);
  }
  if (verdict != 0) state.SkipWithError("the report was not allowed");
  state.SetItemsProcessed(state.iterations());
}

void BM_ConnectionByUrlRuleCachedUrl(benchmark::State& state) { Connect(state, kCheckedBrowser); }
void BM_ConnectionByNoDecisionRule(benchmark::State& state) { Connect(state, kPlainBrowser); }

BENCHMARK(BM_ConnectionByUrlRuleCachedUrl)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ConnectionByNoDecisionRule)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
