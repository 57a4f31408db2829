// Waitable kernel objects and the waits on them (WaitForSingleObject, WaitForMultipleObjects):
// the base class that events, semaphores, timers, threads and processes share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/win/handles.h"
#include "platform/win/spin_wait.h"
#include "platform/win/types.h"

namespace win {

// The most handles one WaitForMultipleObjects call takes, as on Windows.
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Time-outs of waits run on the host's steady clock, never on the machine clock: a test that
// installs a manual clock cannot leave a waiting thread hung, and the DWORD time-out is turned
// once into a 64-bit steady deadline, so neither the 49.7-day wrap of the tick count nor a clock
// change moves it. INFINITE waits without limit; 0 only tests the objects.
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
// Wait-any (`wait_all` FALSE): WAIT_OBJECT_0 + the lowest index whose object is signalled, and
// only that object is taken. Wait-all: WAIT_OBJECT_0 once every object is signalled at the same
// moment, and all are taken together; a pending wait-all holds on to nothing meanwhile, so a
// wait-any on one of its objects may take it first. WAIT_TIMEOUT when the time-out passes first. WAIT_FAILED
// with ERROR_INVALID_PARAMETER for a count of 0 or above 64, a null array or one object named
// twice in a wait-all; with ERROR_INVALID_HANDLE when a handle is not open or names an object
// that cannot be waited on. Taking an auto-reset event resets it, taking a semaphore lowers its
// count by one. Closing a handle while another thread waits on it does not end that wait: the
// wait keeps the object alive and goes on until the object is signalled or the time-out passes.
// Thread-safe.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

namespace wait_detail {
struct WaitEntry;
struct WaitAccess;
}  // namespace wait_detail

// Base of every object a wait can name. Each object guards its signalled state and its queue of
// waiters with a lock of its own, so that threads working on different objects never meet; a
// wait on several objects takes their locks together, in address order, to see and take them in
// one step. A signal hands itself to the oldest waiter it satisfies while the object's lock is
// held, so no other thread can take it first; the waiter is woken after the lock is let go, so
// nobody waits on a lock while a wake-up system call runs.
class WaitableObject : public KernelObject {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ~WaitableObject() override;

 protected:
  WaitableObject() = default;

  // The object's lock; the ...Locked operations below run with it held. A subclass changes its
  // state under it and then calls WakeWaiters.
  std::unique_lock<spin_wait::SpinMutex> LockState() const { return std::unique_lock<spin_wait::SpinMutex>(mu_); }
  // After a change made under `lock`: hands the object to the waiters it can now satisfy, oldest
  // first, for as long as it stays signalled, then lets `lock` go and wakes them. With `retime`,
  // the waiters it leaves waiting are woken too, to read NextDueLocked again (a timer that was
  // set anew).
  void WakeWaiters(std::unique_lock<spin_wait::SpinMutex>& lock, bool retime = false);

  // True when a wait on the object is satisfied at `now`. May update the state (a timer whose
  // due time has passed turns signalled here).
  virtual bool IsSignalledLocked(TimePoint now) = 0;
  // Takes the signal for a satisfied wait: an auto-reset event resets, a semaphore count drops.
  // Objects that stay signalled (manual reset, ended threads) do nothing.
  virtual void ConsumeLocked() {}
  // When the object turns signalled by itself, without anyone calling WakeWaiters (a timer's due
  // time), so that a waiter wakes up then to look; TimePoint::max() when never.
  virtual TimePoint NextDueLocked() const { return TimePoint::max(); }

 private:
  friend struct wait_detail::WaitAccess;
  mutable spin_wait::SpinMutex mu_;
  wait_detail::WaitEntry* head_ = nullptr;  // waiters, oldest first
  wait_detail::WaitEntry* tail_ = nullptr;
  // Bumped by every WakeWaiters, so that a spinning waiter learns of a change without the lock.
  std::atomic<std::uint32_t> changes_{0};
};

// A waitable object that is signalled once and for good: the end of a thread or a process.
class OneShotSignal : public WaitableObject {
 public:
  // Signals the object and releases every waiter. Later calls do nothing. Thread-safe.
  void Signal();
  // True once Signal has run. Thread-safe.
  bool IsSignalled() const;

 protected:
  bool IsSignalledLocked(TimePoint) override { return signalled_; }

 private:
  bool signalled_ = false;
};

}  // namespace win
