#include "host/steps_tray.h"

#include "host/run_state.h"
#include "host/step_table.h"

namespace host {

void TrayStep::Play(RunState& run) const {
  if (!run.interactive()) run.tray->Script(reply);
}

namespace {

void ReadTray(const LineContext& c, const nlohmann::json& line, ReadState&, Step* step) {
  auto tray = std::make_shared<TrayStep>();
  std::string why;
  if (!ParseScriptedTrayReply(c.Object(line["tray"], "\"tray\""), &tray->reply, &why)) c.Fail(why);
  step->action = std::move(tray);
}

constexpr StepKind kKinds[] = {
    {"tray", StepPhase::kAction, nullptr, &ReadTray},
};

}  // namespace

extern const StepFamily kTraySteps = {"tray", kKinds, {}};

}  // namespace host
