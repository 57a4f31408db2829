// The tray family: how the host's tray answers the engine's next prompt.
#pragma once

#include "host/scenario.h"
#include "host/tray_responder.h"

namespace host {

// {"tray": {...}}: the reply to the next prompt, queued behind earlier ones (a user at the
// terminal answers instead).
struct TrayStep final : StepAction {
  ScriptedTrayReply reply;
  void Play(RunState& run) const override;
};

}  // namespace host
