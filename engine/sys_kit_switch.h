// The system-kit switches (7016, 7017) and the file-monitor proxy switch: the calls into the
// sibling libraries "ZUDirOraZiriv.dll" and "ROZUDodur.dll", and the two switch handlers of the
// feature-switch table. Both switches act only on 64-bit Windows or a Windows 8 build.
#pragma once

#include <cstdint>

class CBulwark;

// Loads "ZUDirOraZiriv.dll" by name (on every call; it stays loaded) and calls its export
// `export_name` with `value`: the export's result, 0 when the library or the export is missing.
int CallSysKitProxy(const char* export_name, int value);

// Switches the file monitor of "ROZUDodur.dll"'s proxy on or off (the library stays loaded):
// 1 when the proxy accepted the switch, 0 when it refused or a piece is missing.
int SwitchFileMonitorProxy(bool on);

// Switch 7016 on `engine`, type 1 on, 2 off: the system-kit function at once, the file-monitor
// proxy at once when the delay is over, else recorded for the delay thread (the delay lock
// orders the two). On: the export's result; off: the result of switching the function off;
// 0 on a system that has no delay, and for other types.
int SwitchSysKitOn(CBulwark* engine, std::uint32_t type);
// Switch 7017 on `engine`: "RKOtherFunctionEnable" with 1 (type 1) or 0 (type 2), its result;
// 0 on a system that has no delay, and for other types.
int SwitchSysKitOtherOn(CBulwark* engine, std::uint32_t type);

// The table's handlers of 7016 and 7017, on the engine singleton (the parameter is not read).
int SwitchSysKitFunction(std::uintptr_t parameter, std::uint32_t type);
int SwitchSysKitOtherFunction(std::uintptr_t parameter, std::uint32_t type);
