// Gantry played on a loaded machine as the gantry program plays it: the service tool and the
// inert drivers registered, the services booted, Gantry run as a new process with its options,
// and its programs joined. The log stays in the machine's kept Tessel lines.
#pragma once

#include <string>
#include <vector>

#include "platform/win/machine.h"
#include "platform/win/types.h"

namespace gantry {

// `machine` is the current machine. `image` is Gantry's image path (empty: Gantry.exe beside
// the profile's host program); `parent` its parent process (0: the machine's own process);
// `options` what follows the program on its command line. Answers InstallerMain's result.
int RunOnMachine(win::Machine& machine, std::u16string image, win::DWORD parent,
                 const std::vector<std::u16string>& options);

}  // namespace gantry
