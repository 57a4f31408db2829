// The short spin that waits of the simulated kernel make before they sleep: threads that hand
// work back and forth mostly see the answer within microseconds, and a sleep costs a wake-up.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace win::spin_wait {

// How long a waiter polls before it sleeps on its condition variable. Long enough to cover a
// hand-off to a thread that is awake (the pool's dispatcher and workers), short enough that an
// idle thread burns next to nothing.
constexpr std::chrono::microseconds kSpinFor{20};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spinning only pays when another core can produce the signal meanwhile.
inline bool SpinningPays() {
  static const bool pays = std::thread::hardware_concurrency() > 1;
  return pays;
}

// Polls `ready` until it answers true (then true) or the spin time or `deadline` passes (then
// false). `ready` must be cheap and must not take locks in the common case.
template <class Ready>
bool SpinUntil(std::chrono::steady_clock::time_point deadline, Ready&& ready) {
  if (!SpinningPays()) return false;
  const auto start = std::chrono::steady_clock::now();
  const auto end = std::min(deadline, start + kSpinFor);
  for (;;) {
    for (int k = 0; k < 16; ++k) {
      if (ready()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

}  // namespace win::spin_wait
