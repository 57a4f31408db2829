#include "host/steps_tray.h"

#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/libs/tidelink/sync_ipc_client.h"

namespace host {

void TrayStep::Play(RunState& run) const {
  if (!run.interactive()) run.tray->Script(reply);
}

namespace {

// {"tray": "absent"}, a set-up line: no tray program listens. {"tray": {...}}: a reply.
void ReadTray(const LineContext& c, const nlohmann::json& line, ReadState& state, Step* step) {
  if (line["tray"].is_string()) {
    if (line["tray"] != "absent") c.Fail("\"tray\" is a reply object, or \"absent\" for a machine without a tray");
    if (state.setup_done) c.Fail("\"tray\": \"absent\" must come before the first event, tray answer, wait or expectation");
    state.scenario->tray_absent = true;
    return;
  }
  state.setup_done = true;
  if (state.scenario->tray_absent) c.Fail("no tray answers: the set-up says \"tray\": \"absent\"");
  auto tray = std::make_shared<TrayStep>();
  std::string why;
  if (!ParseScriptedTrayReply(c.Object(line["tray"], "\"tray\""), &tray->reply, &why)) c.Fail(why);
  step->action = std::move(tray);
}

// The requests the engine made of the tray through the IPC library, answered or not (an absent
// tray counts too).
struct TrayRequestsExpectation final : Expectation {
  std::uint64_t count = 0;
  void Check(const RunState&, ExpectationRecord* rec) const override {
    const std::uint64_t have = tidelink::Calls().size();
    rec->what = "tray_requests " + std::to_string(count);
    rec->met = have == count;
    rec->detail = std::to_string(have);
  }
};

std::shared_ptr<const Expectation> ReadTrayRequests(const LineContext& c, const nlohmann::json&, const std::string&,
                                                    const nlohmann::json& value, const ReadState&) {
  auto e = std::make_shared<TrayRequestsExpectation>();
  e->count = c.Number(value, "\"tray_requests\"", UINT32_MAX);
  return e;
}

// Kept before the first action or among the actions: the reader tells which by the value.
constexpr StepKind kKinds[] = {
    {"tray", StepPhase::kAnywhere, nullptr, &ReadTray},
};

constexpr ExpectKind kExpectKinds[] = {
    {"tray_requests", nullptr, &ReadTrayRequests},
};

}  // namespace

extern const StepFamily kTraySteps = {"tray", kKinds, kExpectKinds};

}  // namespace host
