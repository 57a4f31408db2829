#include "platform/win/psapi.h"

#include "platform/win/last_error.h"
#include "platform/win/processes.h"

namespace win {

BOOL EnumProcesses(DWORD* ids, DWORD bytes, DWORD* returned) {
  if (!ids || !returned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD room = bytes / 4;
  DWORD n = 0;
  for (const ProcessRecord& r : MachineProcesses(CurrentMachine()).Snapshot()) {
    if (n == room) break;
    ids[n++] = r.process_id;
  }
  *returned = n * 4;
  return TRUE;
}

}  // namespace win
