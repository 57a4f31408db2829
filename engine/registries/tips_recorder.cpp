/*
 * Resets the counters without locking, while emptying the queue deletes each record under the
 * lock, also at destruction.
 */
#include "engine/registries/tips_recorder.h"

TipsRecorder::~TipsRecorder() { Clear(); }

void TipsRecorder::Reset() {
  limit = 300;
  counter = 0;
  last_counters[0] = 0;
  last_counters[1] = 0;
}

void TipsRecorder::Clear() {
  CAutoLock hold(lock);
  while (!records.empty()) {
    delete records.front();
    records.pop_front();
  }
}
