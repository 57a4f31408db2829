#include "host/steps_cloud.h"

#include <limits>
#include <memory>

#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/libs/cloud/cloud_service.h"
#include "platform/win/clock.h"
#include "platform/win/machine.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

using nlohmann::json;

// A whole number within [min, max], or the fallback when the key is absent.
std::int64_t Integer(const LineContext& c, const json& object, const char* key, std::int64_t fallback,
                     std::int64_t min = std::numeric_limits<std::int32_t>::min(),
                     std::int64_t max = std::numeric_limits<std::int32_t>::max()) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_number_integer()) c.Fail(std::string("\"") + key + "\" must be a whole number, not " + TypeName(*it));
  const auto v = it->get<std::int64_t>();
  // Compared in 64 bits before the callers narrow the value, so with the default limits 2147483648
  // is refused instead of wrapping to a negative number.
  if (v < min || v > max) {
    c.Fail(std::string("\"") + key + "\" must lie between " + std::to_string(min) + " and " + std::to_string(max));
  }
  return v;
}

// Returns a reference into `object`, or to a static empty array when the key is absent, so callers
// can loop without a test. The reference is good only while `object` lives.
const json& List(const LineContext& c, const json& object, const char* key) {
  static const json kEmpty = json::array();
  const auto it = object.find(key);
  if (it == object.end()) return kEmpty;
  if (!it->is_array()) c.Fail(std::string("\"") + key + "\" must be a list");
  return *it;
}

cloud::UrlAnswer ReadUrl(const LineContext& c, const json& u) {
  c.Object(u, "an entry of \"urls\"");
  c.OnlyKeys(u, "an entry of \"urls\"", {"url", "type", "level", "value", "text", "delay", "silent"});
  cloud::UrlAnswer a;
  a.url = c.WideText(u, "url");
  if (a.url.empty()) c.Fail("\"url\" must not be empty");
  a.type = static_cast<std::int32_t>(Integer(c, u, "type", 1));
  a.level = static_cast<std::int32_t>(Integer(c, u, "level", 0));
  a.value = static_cast<std::int32_t>(Integer(c, u, "value", 0));
  a.text = c.WideText(u, "text", "");
  a.delay_ms = static_cast<std::uint32_t>(Integer(c, u, "delay", 0, 0, 60000));
  a.silent = c.Bool(u, "silent", false);
  return a;
}

cloud::FileAnswer ReadFile(const LineContext& c, const json& f) {
  c.Object(f, "an entry of \"files\"");
  c.OnlyKeys(f, "an entry of \"files\"", {"item", "subject", "object", "ancestors", "answer", "expiry", "sub_results"});
  cloud::FileAnswer a;
  a.item = static_cast<std::int32_t>(Integer(c, f, "item", 0));
  a.subject = c.WideText(f, "subject", "");
  a.object = c.WideText(f, "object", "");
  const json& ancestors = List(c, f, "ancestors");
  if (ancestors.size() > 4) c.Fail("\"ancestors\" holds at most four paths");
  for (const json& p : ancestors) {
    if (!p.is_string()) c.Fail("\"ancestors\" must be a list of paths");
    a.ancestors.push_back(KVStringUtils::Utf8ToWString(p.get<std::string>()));
  }
  // Without "answer" the struct's own initial values stay, while an empty "answer" object sets
  // type to 1. The test also guards f["answer"], which must not be used on a const object when the
  // key is absent.
  if (f.contains("answer")) {
    const json& answer = c.Object(f["answer"], "\"answer\"");
    c.OnlyKeys(answer, "\"answer\"", {"type", "result_kind", "level", "value", "tip", "kept", "text"});
    a.type = static_cast<std::int32_t>(Integer(c, answer, "type", 1));
    a.result_kind = static_cast<std::int32_t>(Integer(c, answer, "result_kind", 0));
    a.level = static_cast<std::int32_t>(Integer(c, answer, "level", 0));
    a.value = static_cast<std::int32_t>(Integer(c, answer, "value", 0));
    // The upper limit is raised to 4294967295, as the default one would refuse the upper half of
    // the unsigned range.
    a.tip_number = static_cast<std::uint32_t>(Integer(c, answer, "tip", 0, 0, std::numeric_limits<std::uint32_t>::max()));
    a.kept_number = static_cast<std::int32_t>(Integer(c, answer, "kept", 0));
    a.text = c.WideText(answer, "text", "");
  }
  // Seconds from the start of the run; negative: already expired.
  a.expiry = Integer(c, f, "expiry", 86400, -(std::int64_t{1} << 40), std::int64_t{1} << 40);
  const json& subs = List(c, f, "sub_results");
  for (std::size_t i = 0; i < subs.size(); ++i) {
    const json& s = c.Object(subs[i], "an entry of \"sub_results\"");
    c.OnlyKeys(s, "an entry of \"sub_results\"", {"slot", "kind", "level", "value", "name", "configuration"});
    cloud::SubResultAnswer sub;
    // An entry without "slot" takes its position in the list: the third one gets slot 2.
    sub.slot = static_cast<int>(Integer(c, s, "slot", static_cast<std::int64_t>(i), 0, 5));
    sub.kind = static_cast<std::int32_t>(Integer(c, s, "kind", 0));
    sub.level = static_cast<std::int32_t>(Integer(c, s, "level", 0));
    sub.value = static_cast<std::int32_t>(Integer(c, s, "value", 0));
    sub.name = c.WideText(s, "name", "");
    sub.configuration = c.WideText(s, "configuration", "");
    a.sub_results.push_back(sub);
  }
  return a;
}

// Starts the engine's cloud clients (the result caches, the cloud manager) through the host
// control interface, where the script's "cloud" line stands.
struct StartCloudClientsStep final : StepAction {
  // A missing interface or a result other than S_OK is printed and the run goes on.
  void Play(RunState& run) const override {
    if (run.host_control == nullptr) {
      run.printer.Info("cloud", "cloud: the engine's cloud clients not started: no host control interface");
      return;
    }
    const CloudManagerSettings settings;
    const win::HRESULT hr = run.host_control->StartCloudClients(&settings);
    run.printer.Info("cloud", hr == win::S_OK ? std::string("cloud: the engine's cloud clients started")
                                              : "cloud: the engine's cloud clients did not start (" +
                                                    std::to_string(hr) + ")");
  }
};

void ReadCloud(const LineContext& c, const json& line, ReadState& state, Step* step) {
  const json& table_line = c.Object(line["cloud"], "\"cloud\"");
  c.OnlyKeys(table_line, "\"cloud\"", {"urls", "files", "start"});
  // A set-up line, though it may play: the table is the stand-in's before the engine loads.
  if (state.setup_done) c.Fail("\"cloud\" must come before the first event, tray answer, wait or expectation");
  if (state.scenario->cloud) c.Fail("the scenario has a \"cloud\" line already");
  if (c.Bool(table_line, "start", false)) step->action = std::make_shared<StartCloudClientsStep>();
  cloud::CloudTable table;
  for (const json& u : List(c, table_line, "urls")) table.urls.push_back(ReadUrl(c, u));
  for (const json& f : List(c, table_line, "files")) table.files.push_back(ReadFile(c, f));
  state.scenario->cloud = std::move(table);
}

constexpr StepKind kKinds[] = {
    // Played where it stands (after ZpLoad) when it starts the engine's cloud clients.
    {"cloud", StepPhase::kAnywhere, nullptr, &ReadCloud},
};

}  // namespace

extern const StepFamily kCloudSteps = {"cloud", kKinds, {}};

bool StartScenarioCloud(const Scenario& scenario, win::Machine& machine, std::string* error) {
  if (!scenario.cloud) return true;
  cloud::CloudTable table = *scenario.cloud;
  // The time is read with `machine` as the current machine, and the previous one is put back
  // straight afterwards.
  win::Machine* previous = win::SetCurrentMachine(&machine);
  const std::int64_t now = win::_time64(nullptr);
  win::SetCurrentMachine(previous);
  // Changes the copy, so the scenario keeps its relative values and a second start does not add
  // the time twice. With now at 1000000, the default 86400 becomes 1086400 and -1 becomes 999999,
  // already past.
  for (cloud::FileAnswer& f : table.files) f.expiry += now;
  if (!cloud::Start(machine, std::move(table))) {
    *error = "the cloud stand-in did not start (its answers could not be written to the file cache)";
    return false;
  }
  return true;
}

void StopScenarioCloud(const Scenario& scenario) {
  if (scenario.cloud) cloud::Stop();
}

}  // namespace host
