// Placeholder of the process-information helper (CHipsProcessHlp): the parent-process query
// answers from the machine's process table; impersonating the interactive user is not possible
// yet, so it always fails (callers then go on under the service's own identity).
#pragma once

#include <cstdint>

#include "platform/win/machine.h"
#include "platform/win/processes.h"
#include "platform/win/types.h"

namespace pending {

// 1 when the calling thread now impersonates the interactive user; never yet.
inline int ImpersonateExplorerUser() { return 0; }
// Ends an impersonation that ImpersonateExplorerUser began (none can have begun).
inline win::BOOL RevertToSelf() { return win::TRUE; }

// The parent of `process_id`: its image path (at most 259 characters and the terminator, into a
// 260-unit buffer) and id. 1, or 0 when the process or its parent is not in the table.
inline int GetParentProcessPath(char16_t* path, std::uint32_t process_id, std::uint32_t* parent_id) {
  if (path == nullptr || parent_id == nullptr || process_id == 0) return 0;
  win::Processes& table = win::MachineProcesses(win::CurrentMachine());
  win::ProcessRecord child;
  win::ProcessRecord parent;
  if (!table.Find(process_id, &child) || child.parent_process_id == 0) return 0;
  if (!table.Find(child.parent_process_id, &parent)) return 0;
  const std::size_t n = parent.image_path.size() < 259 ? parent.image_path.size() : 259;
  parent.image_path.copy(path, n);
  path[n] = 0;
  *parent_id = parent.process_id;
  return 1;
}

}  // namespace pending
