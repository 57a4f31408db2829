// Placeholder of the asynchronous report queue: no feature switch starts it, so Stop has nothing
// to stop and no report is queued.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/sync/singleton.h"

class CAsynReportMgr : public KVUtils::CSingleton<CAsynReportMgr> {
 public:
  void Start() {}
  void Stop() {}
  // 1 queued, 0 not queued; the queue never runs here, so 0.
  int AddReport(const std::u16string& /*subject_path*/, void* /*manager*/, std::uint32_t /*process_key*/,
                std::int32_t /*item_id*/, std::int32_t /*kind*/, const std::u16string& /*target*/) {
    return 0;
  }
};
