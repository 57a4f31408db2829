// Gantry's time-outs, as settings that tests can shrink.
#pragma once

#include <functional>

#include "platform/win/types.h"

namespace gantry {

struct InstallerSettings {
  // How long one run of the service tool may take before it counts as failed.
  win::DWORD tool_wait_ms = 30000;
  // The wait on the tool's process: WaitForSingleObject, unless a test puts a failing one here.
  std::function<win::DWORD(win::HANDLE, win::DWORD)> wait_for_tool;
};

// The settings of this program run (not thread-safe: set them before InstallerMain runs).
InstallerSettings& Settings();

}  // namespace gantry
