// The real-time-protection service tool OrvRtp.exe as a stand-in program of the machine: run
// with one option, it registers, starts, stops or deletes the "ORVRTP" service, or switches the
// product's self-protection, and records each run in its profile section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace win {
class Machine;
}

namespace orvrtp {

// The tool's file name, under which it is registered with the machine's program launcher.
inline constexpr char16_t kProgramName[] = u"OrvRtp.exe";
// The service the tool registers.
inline constexpr char16_t kServiceName[] = u"ORVRTP";

// Profile section "orvrtp":
//   {"self_protect": true, "fail": ["-i"], "exit_code": 1, "outlast": ["-t"], "outlast_ms": 2000,
//    "runs": ["-d", "-i", "-s", "-e"]}
// "fail": options the tool refuses (it ends at once with "exit_code", doing nothing);
// "outlast": options it runs only after "outlast_ms" (longer than its caller waits); "runs":
// the options of every run so far, kept across saves. A key of the wrong type keeps its default.
inline constexpr const char* kSection = "orvrtp";

struct ToolState {
  bool self_protect = true;            // the product's self-protection: "-d" off, "-e" on
  std::vector<std::string> fail;
  std::uint32_t exit_code = 1;
  std::vector<std::string> outlast;
  std::uint32_t outlast_ms = 2000;
  std::vector<std::string> runs;
};

// Registers the tool with `m`'s program launcher (CreateProcessW runs it for any executable
// named "OrvRtp.exe"). The tool's state is the machine part "orvrtp".
void Register(win::Machine& m);
// The tool's state on `m`, and a replacement of it. Thread-safe.
ToolState State(win::Machine& m);
void SetState(win::Machine& m, const ToolState& state);

// The tool's program: runs the option after the quoted executable of `command_line`. 0 on
// success; an option it refuses, or does not know, gives "exit_code"; a failed service call its
// Win32 error.
win::DWORD RunTool(const std::u16string& command_line);

}  // namespace orvrtp
