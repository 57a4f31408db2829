// CHipsProcessPrivilege: the debug privilege of the engine's own process, which the process
// tree switches on before it opens other processes.
#pragma once

#include "foundation/sync/singleton.h"

class CHipsProcessPrivilege : public KVUtils::CSingleton<CHipsProcessPrivilege> {
 public:
  // 1 when the engine's process token holds "SeDebugPrivilege" enabled.
  int HasDebugPrivilege();
  // 1 when AdjustTokenPrivileges enabled it and reported no error.
  int EnableDebugPrivilege();
};
