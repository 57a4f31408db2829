// Placeholder of psapi's GetModuleFileNameExW until the machine's process layer exports it: for
// the process's main module (a null module) it answers the image path that
// QueryFullProcessImageNameW gives, which is what Windows reports for it.
#pragma once

#include <vector>

#include "platform/win/processes.h"
#include "platform/win/types.h"

namespace pending {

// The length copied (without the terminator), 0 on failure; a path that does not fit is cut to
// size - 1 units, as Windows does.
inline win::DWORD GetModuleFileNameExW(win::HANDLE process, win::HMODULE module, win::LPWSTR buffer, win::DWORD size) {
  if (module != nullptr || buffer == nullptr || size == 0) return 0;
  std::vector<char16_t> path(32768);  // the longest path Windows has
  win::DWORD length = static_cast<win::DWORD>(path.size());
  if (!win::QueryFullProcessImageNameW(process, 0, path.data(), &length)) return 0;
  if (length > size - 1) length = size - 1;
  for (win::DWORD i = 0; i < length; ++i) buffer[i] = path[i];
  buffer[length] = 0;
  return length;
}

}  // namespace pending
