// Placeholder of the known-file cache over the engine cache library: the library is never
// loaded, so Load answers 0 and there is no engine interface to release.
#pragma once

#include "foundation/sync/singleton.h"

class CTroJanCache : public KVUtils::CSingleton<CTroJanCache> {
 public:
  int Load() { return 0; }
  // Releases the engine interface and frees the engine cache library.
  void Unload() {}
};
