// Placeholder of the tips recorder: it keeps its counters and limit but records no tip, so
// Clear has nothing to free.
#pragma once

#include <cstdint>

#include "foundation/sync/singleton.h"

class TipsRecorder : public KVUtils::CSingleton<TipsRecorder> {
 public:
  // The reset of Init: counters 0 and the limit 300.
  void Reset() {
    limit = 300;
    counter = 0;
    last_counters[0] = 0;
    last_counters[1] = 0;
  }
  void Clear() {}

  std::int32_t limit = 300;
  std::int32_t counter = 0;
  std::int32_t last_counters[2] = {};
};
