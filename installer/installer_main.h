// Gantry's entry: "-i" installs real-time protection around runs of the service tool, "-u"
// removes it after checking the program and its caller.
#pragma once

namespace gantry {

// `argv[0]` is the program; the first option decides, compared without regard to case. The exit
// code is always 0: the outcome is in the log.
int InstallerMain(int argc, const char16_t* const* argv);

}  // namespace gantry
