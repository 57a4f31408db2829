// The calling thread's last-error value, as Windows keeps it.
#pragma once

#include "platform/win/types.h"

namespace win {

DWORD GetLastError();
void SetLastError(DWORD code);

}  // namespace win
