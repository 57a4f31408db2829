/*
 * Implements events, semaphores and waitable timers as three WaitableObject subclasses, with the
 * handle-based calls on top. A call finds its object through Lookup or makes one through
 * CreateObject, and then changes the state under the lock from LockState. Changes that can satisfy
 * or re-time a wait pass that lock on to WakeWaiters. The kinds differ in IsSignalledLocked, which
 * says whether a wait can succeed, and ConsumeLocked, which takes the signal. A timer only turns
 * signalled inside IsSignalledLocked, when it is asked with the current time, and NextDueLocked
 * says when asking again is worthwhile.
 */
#include "platform/win/sync_objects.h"

#include <chrono>
#include <memory>
#include <string>

#include "platform/win/clock.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/waitable.h"

namespace win {
namespace {

class Event : public WaitableObject {
 public:
  Event(bool manual, bool signalled) : manual_(manual), signalled_(signalled) {}

  void Set() {
    auto lock = LockState();
    // The signal is a flag, not a count: two calls with no wait between them leave one signal.
    signalled_ = true;
    WakeWaiters(lock);
  }
  // Wakes nobody, since clearing the signal cannot satisfy a wait.
  void Reset() {
    auto lock = LockState();
    signalled_ = false;
  }

 protected:
  bool IsSignalledLocked(TimePoint) override { return signalled_; }
  void ConsumeLocked() override {
    if (!manual_) signalled_ = false;
  }

 private:
  const bool manual_;
  bool signalled_;
};

class Semaphore : public WaitableObject {
 public:
  Semaphore(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {}

  // False when the count would pass the maximum; the count is unchanged then.
  bool Release(LONG release, LONG* previous) {
    // Held over both the check and the addition: at count 2 of 3, two concurrent releases of 1
    // must not both pass the check.
    auto lock = LockState();
    // 64-bit sum: a release near LONG's limit must fail, not wrap below the maximum.
    if (static_cast<std::int64_t>(count_) + release > maximum_) return false;
    if (previous) *previous = count_;
    count_ += release;
    WakeWaiters(lock);
    return true;
  }

 protected:
  bool IsSignalledLocked(TimePoint) override { return count_ > 0; }
  // Relies on IsSignalledLocked having answered true under the same lock; taken at 0, the count
  // would go negative.
  void ConsumeLocked() override { --count_; }

 private:
  LONG count_;
  const LONG maximum_;
};

class WaitableTimer : public WaitableObject {
 public:
  explicit WaitableTimer(bool manual) : manual_(manual) {}

  void Set(TimePoint due, std::chrono::milliseconds period) {
    auto lock = LockState();
    signalled_ = false;
    // max() stands for "never" and leaves the timer inactive, so due_ is not looked at.
    active_ = due != TimePoint::max();
    due_ = due;
    period_ = period;
    // Waiters sleep until the old due time; they must look at the new one.
    WakeWaiters(lock, /*retime=*/true);
  }
  void Cancel() {
    auto lock = LockState();
    // Waiters are not woken: one that still wakes at the old due time finds the timer inactive and
    // gets no new signal.
    active_ = false;
  }

 protected:
  bool IsSignalledLocked(TimePoint now) override {
    if (active_ && now >= due_) {
      signalled_ = true;
      if (period_.count() > 0) {
        // Moves to the first due time after `now`, still in step with the original one. Due at 100
        // ms with period 10 and looked at at 137: 37 / 10 + 1 = 4 periods, so next due is 140.
        due_ += period_ * ((now - due_) / period_ + 1);
      } else {
        // A one-shot timer goes inactive here; otherwise the next look after a consumed signal
        // would raise it again.
        active_ = false;
      }
    }
    return signalled_;
  }
  void ConsumeLocked() override {
    if (!manual_) signalled_ = false;
  }
  TimePoint NextDueLocked() const override { return active_ ? due_ : TimePoint::max(); }

 private:
  const bool manual_;
  bool signalled_ = false;
  bool active_ = false;
  TimePoint due_{};
  std::chrono::milliseconds period_{0};
};

using Ticks100ns = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

// Due times further away than this never arrive: the steady clock's range ends near 292 years,
// and no caller waits for a century.
constexpr std::int64_t kNeverTicks = 100LL * 365 * 24 * 3600 * 10000000;

WaitableObject::TimePoint DueFromNow(std::int64_t ticks) {
  const auto now = std::chrono::steady_clock::now();
  if (ticks <= 0) return now;
  if (ticks >= kNeverTicks) return WaitableObject::TimePoint::max();
  // Below the "never" limit the result fits: a century is about 3.2e18 ns, and 64 bits hold about
  // 9.2e18.
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Ticks100ns(ticks));
}

// The shared pointer keeps the object alive for the whole call, even if another thread closes the
// handle meanwhile.
template <class T>
std::shared_ptr<T> Lookup(HANDLE h) {
  auto object = CurrentMachine().handles().GetAs<T>(h);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

template <class T, class Make>
HANDLE CreateObject(LPCWSTR name, Make make) {
  Machine& m = CurrentMachine();
  if (name == nullptr || name[0] == 0) {
    HANDLE h = m.handles().Insert(make());
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  bool existed = false;
  auto object = m.kernel().FindOrCreateNamed(name, make, &existed);
  // Checked before Insert, so a name held by another kind of object yields no handle.
  if (!std::dynamic_pointer_cast<T>(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HANDLE h = m.handles().Insert(std::move(object));
  // Set last, after Insert, because the last error is the caller's only sign of whether the object
  // is new.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  return CreateObject<Event>(name, [&] { return std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE); });
}

BOOL SetEvent(HANDLE event) {
  auto e = Lookup<Event>(event);
  if (!e) return FALSE;
  e->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto e = Lookup<Event>(event);
  if (!e) return FALSE;
  e->Reset();
  return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial, LONG maximum, LPCWSTR name) {
  // Comes before the name lookup, so bad counts fail even when the name already exists.
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateObject<Semaphore>(name, [&] { return std::make_shared<Semaphore>(initial, maximum); });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release, LONG* previous) {
  auto s = Lookup<Semaphore>(semaphore);
  if (!s) return FALSE;
  if (release <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!s->Release(release, previous)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, LPCWSTR name) {
  return CreateObject<WaitableTimer>(name, [&] { return std::make_shared<WaitableTimer>(manual_reset != FALSE); });
}

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due_time, LONG period, PTIMERAPCROUTINE completion,
                      LPVOID, BOOL) {
  auto t = Lookup<WaitableTimer>(timer);
  if (!t) return FALSE;
  // The argument checks all precede Set, so a failed call leaves an earlier setting of the timer
  // running.
  if (due_time == nullptr || period < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (completion != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const std::int64_t due = due_time->QuadPart;
  std::int64_t ticks_from_now;
  if (due < 0) {
    // -INT64_MIN overflows; that far away is "never" anyway.
    ticks_from_now = due == INT64_MIN ? kNeverTicks : -due;
  } else {
    const auto now = static_cast<std::int64_t>(CurrentMachine().clock().UtcFileTime());
    ticks_from_now = due - now;  // both below 2^63, so the difference cannot overflow
  }
  t->Set(DueFromNow(ticks_from_now), std::chrono::milliseconds(period));
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer) {
  auto t = Lookup<WaitableTimer>(timer);
  if (!t) return FALSE;
  t->Cancel();
  return TRUE;
}

}  // namespace win
