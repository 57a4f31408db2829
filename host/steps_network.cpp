// The network road's family: {"network": {...}} lines, each a connection that the network
// plug-in's driver reports (a browser opening a URL), handed whole to the plug-in stand-in,
// whose own thread calls the engine's network client; printed with its verdict and cause.
//
//     {"network": {"name": "phish", "pid": 2300, "process": "C:\\...\\browser.exe",
//                  "url": "http://phish.example/login", "address": "203.0.113.7:80"},
//      "expect": {"verdict": "block", "by": "item 9001, rule 2"}}
//
// "operation" (a number, 0 by default) is the report's operation code, "rule_id" names an engine
// rule, "thread" the acting thread (by default one of the host's own, unique per event).
#include <chrono>

#include "foundation/codec/tlv_list_builder.h"
#include "host/run_state.h"
#include "host/step_table.h"
#include "host/steps_expect.h"
#include "host/steps_kernel_events.h"
#include "platform/libs/vezodudadozor/vezodudadozor.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

using nlohmann::json;

// The registry layout the plug-in fills: acting process (field 0) and image (4), an empty
// field 6 for the address the URL check shows, the URL (7) and the remote address (8).
constexpr std::uint32_t kFieldPid = 0;
constexpr std::uint32_t kFieldImage = 4;
constexpr std::uint32_t kFieldShownAddress = 6;
constexpr std::uint32_t kFieldUrl = 7;
constexpr std::uint32_t kFieldAddress = 8;
constexpr std::uint32_t kFieldRuleId = 10;
constexpr std::uint32_t kKindRegistry = 2;
// Thread ids of the plug-in's reports, apart from those of the kernel-protect road.
constexpr std::uint32_t kFirstThreadId = 0x7800;

struct NetworkStep final : StepAction {
  std::string name;
  std::uint32_t pid = 0;
  std::u16string process, url, address;
  std::uint32_t operation = 0;
  std::optional<std::uint32_t> rule_id;
  std::uint32_t thread_id = 0;
  int line = 0;

  void Play(RunState& run) const override {
    const auto index = static_cast<std::uint32_t>(run.events.size() + 1);
    EventRecord r;
    r.line = line;
    r.name = name;
    r.kind = "network";
    r.operation = "connect";
    r.pid = pid;
    r.subject = KVStringUtils::WStringToUtf8(process);
    r.object = KVStringUtils::WStringToUtf8(url);
    r.thread_id = thread_id != 0 ? thread_id : kFirstThreadId + index;
    r.at_seconds = std::chrono::duration<double>(RunClock::now() - run.script_start).count();

    TlvListBuilder list;
    list.Number(kFieldPid, pid).Text(kFieldImage, process).Text(kFieldShownAddress, u"").Text(kFieldUrl, url);
    list.Text(kFieldAddress, address);
    if (rule_id) list.Number(kFieldRuleId, *rule_id);
    const RkkspRequest request = list.Request(kKindRegistry, operation, r.thread_id);
    const std::size_t prompts_before = run.tray->Prompts().size();
    int verdict = 0;
    const int answer = vezodudadozor::ReportNetworkEvent(request.bytes, &verdict);
    r.took_seconds = std::chrono::duration<double>(RunClock::now() - run.script_start).count() - r.at_seconds;
    if (answer < 0) {
      r.cause = Cause::kNoVerdict;
      r.verdict = "not delivered";
      r.by = "the network plug-in is not monitoring (network monitoring was not started)";
    } else {
      r.verdict = VerdictText(static_cast<std::uint32_t>(answer));
      r.verdict_word = answer;
      const DecisionRecorder::Seen seen = run.recorder.Get(r.thread_id);
      if (seen.decided) {
        DescribeDecision(run, seen, r.verdict, prompts_before, &r);
      } else {
        r.cause = Cause::kDefaultReply;
        r.by = "not decided (the network client is not enabled)";
      }
    }
    ++run.summary.events;
    run.summary.blocked += r.verdict == "block";
    run.summary.allowed += r.verdict == "allow";
    run.printer.Event(r);
    run.events.push_back(r);
  }
};

void ReadNetworkLine(const LineContext& c, const json& line, ReadState& state, Step* step) {
  const json& o = c.Object(line["network"], "\"network\"");
  c.OnlyKeys(o, "a network event", {"name", "pid", "process", "url", "address", "operation", "rule_id", "thread"});
  auto n = std::make_shared<NetworkStep>();
  n->name = c.Text(o, "name", ("event " + std::to_string(++state.events)).c_str());
  n->pid = c.U32(o, "pid", 0);
  n->process = c.WideText(o, "process");
  n->url = c.WideText(o, "url");
  n->address = c.WideText(o, "address", "");
  n->operation = c.U32(o, "operation", 0);
  if (o.contains("rule_id")) n->rule_id = c.U32(o, "rule_id", 0);
  n->thread_id = c.U32(o, "thread", 0);
  n->line = step->line;
  if (!state.event_names.insert(n->name).second) c.Fail("a second event named \"" + n->name + "\"");
  if (auto it = line.find("expect"); it != line.end()) {
    const json& own = c.Object(*it, "a network event's \"expect\"");
    c.OnlyKeys(own, "a network event's \"expect\"", {"verdict", "by"});
    step->expectations.push_back(ReadVerdictExpectation(c, n->name, own));
  }
  step->action = std::move(n);
}

constexpr const char* kCompanions[] = {"expect", nullptr};

constexpr StepKind kStepKinds[] = {
    {"network", StepPhase::kAction, kCompanions, &ReadNetworkLine},
};

}  // namespace

extern const StepFamily kNetworkSteps = {"network events", kStepKinds, {}};

}  // namespace host
