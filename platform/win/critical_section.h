// Critical sections: re-entrant mutual exclusion owned by one thread at a time, as on Windows.
#pragma once

#include <mutex>

#include "platform/win/types.h"

namespace win {

struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
};

// The mutex is ready once constructed, so initialisation and deletion have nothing to do; they
// stay as calls so that the owners keep the Windows life cycle of their critical sections.
inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION*, DWORD) { return TRUE; }
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.lock(); }
inline BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return cs->mutex.try_lock() ? TRUE : FALSE; }
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.unlock(); }

}  // namespace win
