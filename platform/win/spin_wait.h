// How the waits of the simulated kernel wait: a bounded spin first (threads that hand work back
// and forth mostly see the answer within microseconds), then a sleep on a futex word.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace win::spin_wait {

using Clock = std::chrono::steady_clock;

// How long a waiter polls before it sleeps. A sleeping thread costs its waker a system call and
// itself a wake-up of 15-20 us on a busy virtual machine, several times what a whole request
// takes on the road while every thread of it is awake; so a waiter spins for a few round trips
// of that road, and an idle thread burns this much once before it sleeps for good.
constexpr std::chrono::microseconds kSpinFor{50};

// A spinner does not give up when a look comes late. On a virtual machine the host takes a core
// away for 20-100 us several hundred times a second (measured on an idle 15-core guest), so a
// late look is no sign that the machine's own scheduler preempted the spinner; giving up on it
// sent spinners to sleep, and to a costly wake-up, while their signal was on its way. A real
// preemption lasts a time slice, milliseconds, and ends the spin by its deadline.

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spinning only pays while another core can produce the signal meanwhile: at most one spinner
// fewer than the cores, so that the thread that signals always finds a core.
inline int MaxSpinners() {
  static const int most = static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) - 1;
  return most;
}

inline std::atomic<int>& ActiveSpinners() {
  static std::atomic<int> count{0};
  return count;
}

// One place among the process's spinners, held for one spin; none when the cores are taken.
class SpinSlot {
 public:
  SpinSlot() {
    std::atomic<int>& n = ActiveSpinners();
    int seen = n.load(std::memory_order_relaxed);
    while (seen < MaxSpinners()) {
      if (n.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) {
        held_ = true;
        return;
      }
    }
  }
  ~SpinSlot() {
    if (held_) ActiveSpinners().fetch_sub(1, std::memory_order_relaxed);
  }
  SpinSlot(const SpinSlot&) = delete;
  SpinSlot& operator=(const SpinSlot&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// Polls `ready` until it answers true (then true), or the spin time or `deadline` passes, or no
// spinner's place is free (then false). `ready` must be cheap and must not take locks in
// the common case.
template <class Ready>
bool SpinUntil(Clock::time_point deadline, Ready&& ready) {
  SpinSlot slot;
  if (!slot.held()) return false;
  const auto end = std::min(deadline, Clock::now() + kSpinFor);
  for (;;) {
    for (int k = 0; k < 32; ++k) {
      if (ready()) return true;
      CpuRelax();
    }
    if (Clock::now() >= end) return ready();
  }
}

// Sleeps while `word` holds `expected`, until woken, until `deadline` (steady clock; max() for
// no limit) or spuriously: the caller looks at its condition again either way. A futex wait.
void Park(const std::atomic<std::uint32_t>& word, std::uint32_t expected, Clock::time_point deadline);

// Wakes the threads parked on `word` (one or all). A private futex wake reads nothing at the
// address, so the word may already be gone: its owner, seeing the change that preceded the
// wake, may have returned. A thread parked later on a word at the same address wakes
// spuriously, which every parker tolerates.
void Unpark(const std::atomic<std::uint32_t>* word, bool all);

// A mutex for the short critical sections of the machine's waits and queues. A contended
// std::mutex puts the loser to sleep at once, which costs the holder a wake-up system call at
// unlock, several times the section itself; this one spins a little first and sleeps only when
// the holder stays away (preempted). Not recursive. Meets the Lockable requirements.
class SpinMutex {
 public:
  SpinMutex() = default;
  SpinMutex(const SpinMutex&) = delete;
  SpinMutex& operator=(const SpinMutex&) = delete;

  void lock() {
    std::uint32_t c = kFree;
    if (state_.compare_exchange_strong(c, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) return;
    for (int i = 0; i < kLockSpins; ++i) {
      CpuRelax();
      c = state_.load(std::memory_order_relaxed);
      if (c == kFree &&
          state_.compare_exchange_weak(c, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
    }
    // From here on the word says that someone may sleep, so the holder's unlock wakes one.
    if (c != kContended) c = state_.exchange(kContended, std::memory_order_acquire);
    while (c != kFree) {
      Park(state_, kContended, Clock::time_point::max());
      c = state_.exchange(kContended, std::memory_order_acquire);
    }
  }
  bool try_lock() {
    std::uint32_t c = kFree;
    return state_.compare_exchange_strong(c, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kContended) Unpark(&state_, false);
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kContended = 2;
  // A few microseconds of polling (a PAUSE takes 10-40 ns): longer than any section it guards.
  static constexpr int kLockSpins = 100;
  std::atomic<std::uint32_t> state_{kFree};
};

}  // namespace win::spin_wait
