// The common-utility library's critical section: re-entrant mutual exclusion that its owner
// enters and leaves explicitly (the process-wide lock around thread stack walks).
#pragma once

#include "platform/win/critical_section.h"

namespace utils {

// Enter blocks until the calling thread owns the section; the owner may enter again and must
// leave as often as it entered. Thread-safe; not copyable.
class CCriticalSection {
 public:
  CCriticalSection();
  ~CCriticalSection();
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void Enter();
  void Leave();

 private:
  win::CRITICAL_SECTION section_;
};

}  // namespace utils
