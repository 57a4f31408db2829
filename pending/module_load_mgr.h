// Placeholder of the module-load statistics: no policy rule fills its lists yet, so Clear has
// nothing to empty.
#pragma once

#include "foundation/sync/singleton.h"

class CModuleLoadMgr : public KVUtils::CSingleton<CModuleLoadMgr> {
 public:
  void Clear() {}
};
