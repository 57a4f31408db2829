// Control of the real-time-protection service tool OrvRtp.exe, which lies beside Gantry: each
// command runs the tool once with its option and waits for it.
#pragma once

#include <optional>

namespace gantry {

// The tool's commands: install, start, stop, remove, self-protection off and on.
enum RtpCommand : int {
  kRtpInstall = 0,
  kRtpStart = 2,
  kRtpStop = 3,
  kRtpRemove = 5,
  kRtpProtectOff = 6,
  kRtpProtectOn = 7,
};

// The option a command passes ("-i", "-s", "-t", "-u", "-d", "-e"); none for 1, 4 and above 7.
const char16_t* RtpOption(int command);

// Runs the tool with the command's option and waits up to InstallerSettings::tool_wait_ms: true
// when it ended within that time. Commands without an option run nothing and give false. The
// lines of the run are logged once at the end under "RtpSvcContorller".
bool RunRtpTool(int command);

}  // namespace gantry
