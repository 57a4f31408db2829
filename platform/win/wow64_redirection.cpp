#include "platform/win/wow64_redirection.h"

#include <cstdint>

#include "platform/win/file_system.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {

BOOL Wow64DisableWow64FsRedirection(PVOID* old_value) {
  FileSystem& files = CurrentMachine().files();
  if (!old_value) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  bool was_off = false;
  if (DWORD e = files.DisableRedirection(&was_off)) {
    SetLastError(e);
    return FALSE;
  }
  // The saved value is the thread's previous setting, as the WOW64 layer keeps it: 0 on, 1 off.
  *old_value = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(was_off ? 1 : 0));
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID old_value) {
  if (DWORD e = CurrentMachine().files().RevertRedirection(old_value != nullptr)) {
    SetLastError(e);
    return FALSE;
  }
  return TRUE;
}

}  // namespace win
