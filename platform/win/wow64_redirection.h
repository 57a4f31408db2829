// WOW64 file-system redirection as the 32-bit engine sees it on the simulated machine: a
// per-thread switch, with the kernel32 calls that turn it off and back on.
#pragma once

#include "platform/win/types.h"

namespace win {

// On 64-bit Windows the engine's accesses to %windir%\System32 reach SysWOW64 (and
// %windir%\regedit.exe the SysWOW64 copy) while the calling thread's redirection is on, which it
// is by default; %windir%\Sysnative reaches the real System32. Switching it off affects only the
// calling thread, until it reverts. On 32-bit Windows nothing is redirected and both calls fail
// with ERROR_INVALID_FUNCTION, as there. Both are thread-safe.

// Switches redirection off for the calling thread; `*old_value` receives the state to restore
// (null when it was on). FALSE with ERROR_NOACCESS when `old_value` is null.
BOOL Wow64DisableWow64FsRedirection(PVOID* old_value);
// Restores the state that Wow64DisableWow64FsRedirection reported.
BOOL Wow64RevertWow64FsRedirection(PVOID old_value);

}  // namespace win
