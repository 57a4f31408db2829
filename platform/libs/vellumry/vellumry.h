// Vellumry, the maker's process-log library (stand-in): the exports "Init", "UnInit" and
// "AddLog", registered with the machine's module loader as "Vellumry.dll".
#pragma once

#include <string>
#include <vector>

namespace win {
class Machine;
}

namespace vellumry {

// Registers "Vellumry.dll" with the module loader of `machine`, with its three exports.
void Register(win::Machine& machine);

// What the library was told, for tests: its calls ("Init", "UnInit", "AddLog"), oldest first,
// and the process paths logged since the last Init.
std::vector<std::string> Calls();
std::vector<std::u16string> LoggedProcesses();
void Reset();

}  // namespace vellumry
