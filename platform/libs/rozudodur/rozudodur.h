// ROZUDodur, the maker's file-monitor proxy library (stand-in): the export "DllGetFileMonProxy",
// whose object offers IFileMonControl (engine/file_mon_proxy.h), registered with the machine's
// module loader as "ROZUDodur.dll". Every call is recorded on the machine (win::StandInCalls):
// "DllGetFileMonProxy", then the control's "Connect" ("0 0"), "SetMonitorState" ("1 0" on,
// "2 0" off) and "Release".
#pragma once

#include <cstdint>

namespace win {
class Machine;
}

namespace rozudodur {

// Test and host hooks: the ways the library can fail.
struct Settings {
  bool refuse_proxy = false;     // DllGetFileMonProxy answers E_FAIL and no object
  bool without_control = false;  // the object it hands out has no IFileMonControl
  bool connect_fails = false;    // Connect answers E_FAIL
  bool switch_fails = false;     // SetMonitorState answers E_FAIL
};

// Registers "ROZUDodur.dll" with the module loader of `machine`, with its export.
void Register(win::Machine& machine);
void SetSettings(const Settings& settings);

// The monitor state the proxy last accepted: 0 never switched, 1 on, 2 off.
std::uint32_t MonitorState();
// Proxy objects handed out and not yet released (tests: the engine releases each one).
int LiveProxies();
// Default settings, state 0.
void Reset();

}  // namespace rozudodur
