#include "platform/win/waitable.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/spin_wait.h"

namespace win {

namespace spin_wait {

void Park(const std::atomic<std::uint32_t>& word, std::uint32_t expected, Clock::time_point deadline) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex word is 32 bits");
  timespec at{};
  const timespec* timeout = nullptr;
  if (deadline != Clock::time_point::max()) {
    // The steady clock is CLOCK_MONOTONIC, the clock of an absolute FUTEX_WAIT_BITSET.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    if (ns <= 0) return;
    at.tv_sec = static_cast<time_t>(ns / 1000000000);
    at.tv_nsec = static_cast<long>(ns % 1000000000);
    timeout = &at;
  }
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected, timeout,
          nullptr, FUTEX_BITSET_MATCH_ANY);
}

void Unpark(const std::atomic<std::uint32_t>* word, bool all) {
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, all ? INT_MAX : 1, nullptr,
          nullptr, 0);
}

}  // namespace spin_wait

namespace wait_detail {

struct WaitBlock;

// One waiter's place in one object's queue, guarded by that object's lock. Left uninitialised
// until the wait is queued (most waits never are, and a wait has room for 64).
struct WaitEntry {
  WaitBlock* block;
  WaitableObject* object;
  DWORD index;  // the lowest index at which the wait names the object
  bool linked;
  WaitEntry* prev;
  WaitEntry* next;
};

// The states of a queued wait, its futex word. Only a signaller that holds the lock of one of
// the wait's objects moves it away from kWaiting, so a waiter holding all of them reads it stably.
constexpr std::uint32_t kWaiting = 0;
// Something changed that the waiter must judge itself: an object of a wait-all was signalled (a
// signaller holds one lock only and cannot see the others), or a timer was set anew.
constexpr std::uint32_t kLook = 1;
// A signaller handed the wait the object at index (state - kSatisfied).
constexpr std::uint32_t kSatisfied = 2;

// One call of WaitForMultipleObjects, on the waiting thread's stack. While any of its entries is
// linked, the thread does not return: it unlinks them all, under every object's lock, first; so
// a signaller that reaches the block through a queue always finds it alive.
struct WaitBlock {
  WaitableObject* const* objects = nullptr;  // as named, `count` of them
  DWORD count = 0;
  bool wait_all = false;
  DWORD result = WAIT_TIMEOUT;
  // The distinct objects in address order (the order their locks are taken in), one entry each.
  // Both arrays are filled as far as `distinct` only.
  WaitableObject* sorted[MAXIMUM_WAIT_OBJECTS];
  DWORD distinct = 0;
  WaitEntry entries[MAXIMUM_WAIT_OBJECTS];
  std::atomic<std::uint32_t> state{kWaiting};
};

struct WaitAccess {
  static void Append(WaitEntry& e) {
    WaitableObject* o = e.object;
    e.next = nullptr;
    e.prev = o->tail_;
    if (o->tail_) o->tail_->next = &e;
    else o->head_ = &e;
    o->tail_ = &e;
    e.linked = true;
  }

  static void Remove(WaitEntry& e) {
    WaitableObject* o = e.object;
    if (e.prev) e.prev->next = e.next;
    else o->head_ = e.next;
    if (e.next) e.next->prev = e.prev;
    else o->tail_ = e.prev;
    e.prev = e.next = nullptr;
    e.linked = false;
  }

  // Fills `sorted` with the distinct objects; a wait-any may name one object twice.
  static void Prepare(WaitBlock& b) {
    b.distinct = 0;
    for (DWORD i = 0; i < b.count; ++i) {
      WaitableObject* o = b.objects[i];
      DWORD at = 0;
      while (at < b.distinct && b.sorted[at] < o) ++at;
      if (at < b.distinct && b.sorted[at] == o) continue;
      for (DWORD k = b.distinct; k > at; --k) b.sorted[k] = b.sorted[k - 1];
      b.sorted[at] = o;
      ++b.distinct;
    }
  }

  static void LockAll(WaitBlock& b) {
    for (DWORD k = 0; k < b.distinct; ++k) b.sorted[k]->mu_.lock();
  }

  static void UnlockAll(WaitBlock& b) {
    for (DWORD k = b.distinct; k > 0; --k) b.sorted[k - 1]->mu_.unlock();
  }

  // All locks held.
  static void Link(WaitBlock& b) {
    for (DWORD k = 0; k < b.distinct; ++k) {
      WaitEntry& e = b.entries[k];
      e.block = &b;
      e.object = b.sorted[k];
      e.index = 0;
      while (b.objects[e.index] != e.object) ++e.index;
      Append(e);
    }
  }

  // All locks held.
  static void UnlinkAll(WaitBlock& b) {
    for (DWORD k = 0; k < b.distinct; ++k) {
      if (b.entries[k].linked) Remove(b.entries[k]);
    }
  }

  static WaitableObject::TimePoint NextDue(const WaitBlock& b) {
    WaitableObject::TimePoint t = WaitableObject::TimePoint::max();
    for (DWORD k = 0; k < b.distinct; ++k) t = std::min(t, b.sorted[k]->NextDueLocked());
    return t;
  }

  // All locks held: satisfies the wait when its objects allow it at `now`, taking what it waits
  // for.
  static bool TrySatisfy(WaitBlock& b, WaitableObject::TimePoint now) {
    if (b.wait_all) {
      for (DWORD i = 0; i < b.count; ++i)
        if (!b.objects[i]->IsSignalledLocked(now)) return false;
      for (DWORD i = 0; i < b.count; ++i) b.objects[i]->ConsumeLocked();
      b.result = WAIT_OBJECT_0;
      return true;
    }
    for (DWORD i = 0; i < b.count; ++i) {
      if (b.objects[i]->IsSignalledLocked(now)) {
        b.objects[i]->ConsumeLocked();
        b.result = WAIT_OBJECT_0 + i;
        return true;
      }
    }
    return false;
  }

  // The sum of the change counts of the wait's objects: it moves whenever one of them changed.
  static std::uint32_t Changes(const WaitBlock& b) {
    std::uint32_t sum = 0;
    for (DWORD k = 0; k < b.distinct; ++k) sum += b.sorted[k]->changes_.load(std::memory_order_acquire);
    return sum;
  }

  // Moves a queued wait from kWaiting or kLook to `to`; false when a signaller got there first.
  static bool Claim(WaitBlock& b, std::uint32_t to) {
    std::uint32_t s = b.state.load(std::memory_order_relaxed);
    while (s == kWaiting || s == kLook) {
      if (b.state.compare_exchange_weak(s, to, std::memory_order_release, std::memory_order_relaxed)) return true;
    }
    return false;
  }
};

}  // namespace wait_detail

namespace {

using wait_detail::WaitAccess;
using wait_detail::WaitBlock;
using wait_detail::WaitEntry;

WaitableObject::TimePoint DeadlineAfter(WaitableObject::TimePoint start, DWORD milliseconds) {
  if (milliseconds == INFINITE) return WaitableObject::TimePoint::max();
  return start + std::chrono::milliseconds(milliseconds);
}

DWORD Fail(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

// The references that keep a wait's objects alive, built only as far as the wait's count.
class ObjectRefs {
 public:
  ObjectRefs() = default;
  ObjectRefs(const ObjectRefs&) = delete;
  ObjectRefs& operator=(const ObjectRefs&) = delete;
  ~ObjectRefs() {
    for (DWORD i = 0; i < n_; ++i) at(i).~shared_ptr();
  }
  // False when `h` names no waitable object.
  bool Add(const HandleTable& table, HANDLE h) {
    auto object = table.GetAs<WaitableObject>(h);
    if (!object) return false;
    new (&storage_[n_ * sizeof(Ref)]) Ref(std::move(object));
    ++n_;
    return true;
  }
  WaitableObject* get(DWORD i) { return at(i).get(); }

 private:
  using Ref = std::shared_ptr<WaitableObject>;
  Ref& at(DWORD i) { return *std::launder(reinterpret_cast<Ref*>(&storage_[i * sizeof(Ref)])); }
  alignas(Ref) unsigned char storage_[MAXIMUM_WAIT_OBJECTS * sizeof(Ref)];
  DWORD n_ = 0;
};

// The waits that one signal woke, to be unparked once the object's lock is let go. A signal that
// wakes more than fit here unparks the rest under the lock (a manual event with a crowd).
class WakeList {
 public:
  void Add(const std::atomic<std::uint32_t>* word) {
    if (n_ < kInline) words_[n_++] = word;
    else spin_wait::Unpark(word, false);
  }
  void UnparkAll() {
    for (std::size_t i = 0; i < n_; ++i) spin_wait::Unpark(words_[i], false);
  }

 private:
  static constexpr std::size_t kInline = 16;
  const std::atomic<std::uint32_t>* words_[kInline];
  std::size_t n_ = 0;
};

}  // namespace

WaitableObject::~WaitableObject() {
  // A wait holds a reference to every object it names, so an object with waiters cannot die.
  if (head_ != nullptr) {
    std::fprintf(stderr, "win: a waitable object was destroyed while threads waited on it\n");
    std::abort();
  }
}

void WaitableObject::WakeWaiters(std::unique_lock<spin_wait::SpinMutex>& lock, bool retime) {
  changes_.fetch_add(1, std::memory_order_release);
  const TimePoint now = std::chrono::steady_clock::now();
  WakeList woken;
  WaitEntry* e = head_;
  while (e != nullptr && IsSignalledLocked(now)) {
    // Each wait has at most one entry in this queue, so unlinking it never removes `next`.
    WaitEntry* next = e->next;
    WaitBlock& b = *e->block;
    if (b.wait_all) {
      // Not taken: the waiter takes all of its objects together, or none, when it looks.
      if (WaitAccess::Claim(b, wait_detail::kLook)) woken.Add(&b.state);
    } else if (WaitAccess::Claim(b, wait_detail::kSatisfied + e->index)) {
      ConsumeLocked();
      WaitAccess::Remove(*e);
      woken.Add(&b.state);
    }
    e = next;
  }
  if (retime) {
    for (WaitEntry* w = head_; w != nullptr; w = w->next) {
      if (WaitAccess::Claim(*w->block, wait_detail::kLook)) woken.Add(&w->block->state);
    }
  }
  lock.unlock();
  woken.UnparkAll();
}

void OneShotSignal::Signal() {
  auto lock = LockState();
  if (signalled_) return;
  signalled_ = true;
  WakeWaiters(lock);
}

bool OneShotSignal::IsSignalled() const {
  auto lock = LockState();
  return signalled_;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) return Fail(ERROR_INVALID_PARAMETER);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = DeadlineAfter(start, milliseconds);

  // The references keep every object alive for the whole wait, whatever the handles do meanwhile.
  ObjectRefs refs;
  WaitableObject* objects[MAXIMUM_WAIT_OBJECTS];
  const HandleTable& table = CurrentMachine().handles();
  for (DWORD i = 0; i < count; ++i) {
    if (!refs.Add(table, handles[i])) return Fail(ERROR_INVALID_HANDLE);
    objects[i] = refs.get(i);
  }
  if (wait_all) {
    // Taking one object twice in a single step has no meaning; Windows refuses it too.
    for (DWORD i = 0; i < count; ++i)
      for (DWORD k = i + 1; k < count; ++k)
        if (objects[i] == objects[k]) return Fail(ERROR_INVALID_PARAMETER);
  }

  WaitBlock b;
  b.objects = objects;
  b.count = count;
  b.wait_all = wait_all != FALSE;
  WaitAccess::Prepare(b);

  WaitAccess::LockAll(b);
  bool taken = WaitAccess::TrySatisfy(b, start);
  // A timer turns signalled without bumping its change count: the spin ends at its due time.
  const auto first_due = WaitAccess::NextDue(b);
  WaitAccess::UnlockAll(b);
  if (taken) return b.result;
  if (milliseconds == 0) return WAIT_TIMEOUT;

  // Poll a little before sleeping; the locks are taken again only when an object changed.
  std::uint32_t seen = WaitAccess::Changes(b);
  taken = spin_wait::SpinUntil(std::min(deadline, first_due), [&] {
    if (WaitAccess::Changes(b) == seen) return false;
    WaitAccess::LockAll(b);
    seen = WaitAccess::Changes(b);
    const bool ok = WaitAccess::TrySatisfy(b, std::chrono::steady_clock::now());
    WaitAccess::UnlockAll(b);
    return ok;
  });
  if (taken) return b.result;

  WaitAccess::LockAll(b);
  // Whatever changed since the last look is seen here, before the wait is queued; from then on
  // every change reaches it through the queues.
  if (WaitAccess::TrySatisfy(b, std::chrono::steady_clock::now())) {
    WaitAccess::UnlockAll(b);
    return b.result;
  }
  WaitAccess::Link(b);
  // A timer among the objects turns signalled without a signaller: the waiter looks at its due time.
  auto due = WaitAccess::NextDue(b);
  WaitAccess::UnlockAll(b);

  for (;;) {
    const std::uint32_t s = b.state.load(std::memory_order_acquire);
    const auto now = std::chrono::steady_clock::now();
    if (s != wait_detail::kWaiting || now >= due || now >= deadline) {
      WaitAccess::LockAll(b);
      // Stable now: no signaller can move the state while every lock is held.
      const std::uint32_t settled = b.state.load(std::memory_order_acquire);
      bool done = true;
      if (settled >= wait_detail::kSatisfied) {
        b.result = WAIT_OBJECT_0 + (settled - wait_detail::kSatisfied);
      } else if (!WaitAccess::TrySatisfy(b, now) && now < deadline) {
        b.state.store(wait_detail::kWaiting, std::memory_order_relaxed);
        due = WaitAccess::NextDue(b);
        done = false;
      }
      // Otherwise satisfied now, or the time-out passed with the result still WAIT_TIMEOUT.
      if (done) WaitAccess::UnlinkAll(b);
      WaitAccess::UnlockAll(b);
      if (done) return b.result;
      continue;
    }
    spin_wait::Park(b.state, wait_detail::kWaiting, std::min(due, deadline));
  }
}

}  // namespace win
