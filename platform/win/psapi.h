// psapi's process listing on the simulated machine.
#pragma once

#include "platform/win/types.h"

namespace win {

// Fills `ids` (room for `bytes` / 4 ids) with the ids of the running processes in ascending
// order and `*returned` with the bytes written; ids past the room are left out, as Windows does.
// FALSE with ERROR_INVALID_PARAMETER for a null `ids` or `returned`. Thread-safe.
BOOL EnumProcesses(DWORD* ids, DWORD bytes, DWORD* returned);

}  // namespace win
