// The machine's process table as a scenario changes it: {"spawn": {"pid": N, "parent": N,
// "image": PATH, "command_line": TEXT}} adds (or replaces) a process, as Windows would once it
// started; an "exit" event of the process removes it again (steps_kernel_events.cpp). It may
// stand before the first event and between events.
#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/win/processes.h"

namespace host {
namespace {

using nlohmann::json;

class SpawnStep final : public StepAction {
 public:
  win::ProcessRecord record;
  void Play(RunState& run) const override { win::MachineProcesses(*run.machine).Add(record); }
};

void ReadSpawn(const LineContext& c, const json& line, ReadState&, Step* step) {
  const json& spawn = c.Object(line["spawn"], "\"spawn\"");
  c.OnlyKeys(spawn, "\"spawn\"", {"pid", "parent", "image", "command_line", "wow64"});
  auto s = std::make_shared<SpawnStep>();
  s->record.process_id = c.U32(spawn, "pid", 0);
  if (s->record.process_id == 0) c.Fail("\"spawn\" needs a \"pid\" other than 0");
  s->record.parent_process_id = c.U32(spawn, "parent", 0);
  s->record.image_path = c.WideText(spawn, "image");
  s->record.command_line = spawn.contains("command_line") ? c.WideText(spawn, "command_line")
                                                           : u"\"" + s->record.image_path + u"\"";
  s->record.wow64 = c.Bool(spawn, "wow64", false);
  step->action = std::move(s);
}

constexpr StepKind kKinds[] = {
    {"spawn", StepPhase::kAnywhere, nullptr, &ReadSpawn},
};

}  // namespace

extern const StepFamily kProcessSteps = {"processes", kKinds, {}};

}  // namespace host
