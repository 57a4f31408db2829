// ZUDirOraZiriv, the maker's system-kit library (stand-in): the exports "RKFunctionEnable" and
// "RKOtherFunctionEnable" (one int, int result), registered with the machine's module loader as
// "ZUDirOraZiriv.dll". Each call is recorded on the machine (win::StandInCalls) with its value.
#pragma once

namespace win {
class Machine;
}

namespace zudiroraziriv {

// Registers "ZUDirOraZiriv.dll" with the module loader of `machine`, with its two exports.
void Register(win::Machine& machine);

// Test and host hook: while failing, both exports answer 0 (still recorded); otherwise 1.
void SetFailing(bool failing);
// Not failing.
void Reset();

}  // namespace zudiroraziriv
