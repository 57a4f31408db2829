// Placeholder of the known-file cache over the engine cache library: the library is never
// loaded, so Load answers 0 and there is no engine interface to release.
#pragma once

#include <string>

#include "foundation/sync/singleton.h"
#include "platform/win/types.h"

class CTroJanCache : public KVUtils::CSingleton<CTroJanCache> {
 public:
  int Load() { return 0; }
  // Releases the engine interface and frees the engine cache library.
  void Unload() {}
  // Without the library: false, status 0 (a status of 1 would be a file the engine knows to be
  // clean).
  bool QueryFile(const std::u16string& /*path*/, int* status, win::ULONG_PTR* /*word*/) {
    if (status != nullptr) *status = 0;
    return false;
  }
};
