// The machine's log of calls into the stand-ins of sibling libraries and plug-ins. A stand-in
// records each call it takes (its library's file name, the function, and its arguments as a
// short text) on the machine that is current, so that tests and the host can tell what the
// engine asked of the libraries it does not own, and in what order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace win {

class Machine;

struct StandInCall {
  std::string library;   // "ZUDirOraZiriv.dll"
  std::string function;  // "RKFunctionEnable"
  std::string args;      // "1"; empty for a call without arguments
};

// Appends a call to the current machine's log (thread-safe). Without a current machine nothing
// is recorded.
void RecordStandInCall(std::string library, std::string function, std::string args = {});

// Every call recorded on `m`, oldest first.
std::vector<StandInCall> StandInCalls(Machine& m);

// How many recorded calls on `m` match: the library's name compared without regard to ASCII
// case, the function exactly, and the arguments exactly unless `args` is null.
std::size_t CountStandInCalls(Machine& m, const std::string& library, const std::string& function,
                              const std::string* args = nullptr);

}  // namespace win
