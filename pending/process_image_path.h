// Placeholder of GetProcessImagePath until the process-information functions land: the image
// path as the machine's process table has it (no device-path conversion, no WOW64 query).
#pragma once

#include <cstdint>

#include "platform/win/machine.h"
#include "platform/win/processes.h"

namespace pending {

// 1 with the path (at most 259 characters, terminated) in `out`, 0 for a zero id, a null buffer
// or a process that is not in the table.
inline int GetProcessImagePath(std::uint32_t pid, char16_t out[260]) {
  if (pid == 0 || out == nullptr) return 0;
  win::ProcessRecord r;
  if (!win::MachineProcesses(win::CurrentMachine()).Find(pid, &r) || r.image_path.empty()) return 0;
  std::size_t n = r.image_path.size() < 259 ? r.image_path.size() : 259;
  for (std::size_t i = 0; i < n; ++i) out[i] = r.image_path[i];
  out[n] = 0;
  return 1;
}

}  // namespace pending
