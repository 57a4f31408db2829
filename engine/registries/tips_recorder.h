// TipsRecorder: a bounded queue of tip records, reset by Init and emptied by UnInit. Nothing of
// the engine queues a tip yet; the queue owns whatever is put in it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"

struct TipRecord {
  std::uint32_t kind = 0;
  std::u16string text;
};

class TipsRecorder : public KVUtils::CSingleton<TipsRecorder> {
 public:
  ~TipsRecorder() override;

  // The reset of Init: the counter and the two last counters 0, the limit 300.
  void Reset();
  // Under the lock: frees every queued record and empties the queue.
  void Clear();

  std::int32_t limit = 300;
  std::int32_t counter = 0;
  std::deque<TipRecord*> records;  // owned; guarded by `lock`
  CLock lock;
  std::int32_t last_counters[2] = {};
};
