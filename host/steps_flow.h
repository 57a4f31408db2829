// The flow family: story lines for the reader of the run, and pauses.
#pragma once

#include <cstdint>
#include <string>

#include "host/scenario.h"

namespace host {

// {"say": "text"}: printed as a line of the story.
struct SayStep final : StepAction {
  std::string text;
  void Play(RunState& run) const override;
};

// {"wait": ms}: the script pauses.
struct WaitStep final : StepAction {
  std::uint32_t ms = 0;
  void Play(RunState& run) const override;
};

}  // namespace host
