// Placeholder of the asynchronous report queue: no feature switch starts it, so Stop has nothing
// to stop.
#pragma once

#include "foundation/sync/singleton.h"

class CAsynReportMgr : public KVUtils::CSingleton<CAsynReportMgr> {
 public:
  void Start() {}
  void Stop() {}
};
