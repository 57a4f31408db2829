#include "platform/win/waitable.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/spin_wait.h"

namespace win {
namespace wait_detail {

struct WaitBlock;

// One waiter's place in one object's queue.
struct WaitEntry {
  WaitBlock* block = nullptr;
  WaitableObject* object = nullptr;
  WaitEntry* prev = nullptr;
  WaitEntry* next = nullptr;
};

// One call of WaitForMultipleObjects, on the waiting thread's stack. Everything in it but `cv`
// is guarded by the state lock; the thread that satisfies it unlinks it from every queue and
// notifies `cv` while still holding the lock, so the block cannot vanish under the notifier.
struct WaitBlock {
  WaitableObject* const* objects = nullptr;
  DWORD count = 0;
  bool wait_all = false;
  bool done = false;
  DWORD result = WAIT_TIMEOUT;
  WaitEntry entries[MAXIMUM_WAIT_OBJECTS];
  DWORD linked = 0;  // entries[0 .. linked) sit in queues
  std::condition_variable cv;
};

struct WaitAccess {
  static void Append(WaitEntry& e) {
    WaitableObject* o = e.object;
    e.next = nullptr;
    e.prev = o->tail_;
    if (o->tail_) o->tail_->next = &e;
    else o->head_ = &e;
    o->tail_ = &e;
  }

  static void Remove(WaitEntry& e) {
    WaitableObject* o = e.object;
    if (e.prev) e.prev->next = e.next;
    else o->head_ = e.next;
    if (e.next) e.next->prev = e.prev;
    else o->tail_ = e.prev;
    e.prev = e.next = nullptr;
  }

  // Queues the block once on each distinct object it names; a wait-any may name one object
  // twice, and one queue entry is enough to be woken for it.
  static void Link(WaitBlock& b) {
    b.linked = 0;
    for (DWORD i = 0; i < b.count; ++i) {
      bool seen = false;
      for (DWORD k = 0; k < b.linked && !seen; ++k) seen = b.entries[k].object == b.objects[i];
      if (seen) continue;
      WaitEntry& e = b.entries[b.linked++];
      e.block = &b;
      e.object = b.objects[i];
      Append(e);
    }
  }

  static void Unlink(WaitBlock& b) {
    for (DWORD k = 0; k < b.linked; ++k) Remove(b.entries[k]);
    b.linked = 0;
  }

  static bool IsSignalled(WaitableObject* o, WaitableObject::TimePoint now) {
    return o->IsSignalledLocked(now);
  }

  static WaitableObject::TimePoint NextDue(const WaitBlock& b) {
    WaitableObject::TimePoint t = WaitableObject::TimePoint::max();
    for (DWORD i = 0; i < b.count; ++i) {
      WaitableObject::TimePoint d = b.objects[i]->NextDueLocked();
      if (d < t) t = d;
    }
    return t;
  }

  // Satisfies the block when its objects allow it at `now`, taking what it waits for.
  static bool TrySatisfy(WaitBlock& b, WaitableObject::TimePoint now) {
    if (b.wait_all) {
      for (DWORD i = 0; i < b.count; ++i)
        if (!b.objects[i]->IsSignalledLocked(now)) return false;
      for (DWORD i = 0; i < b.count; ++i) b.objects[i]->ConsumeLocked();
      b.result = WAIT_OBJECT_0;
      b.done = true;
      return true;
    }
    for (DWORD i = 0; i < b.count; ++i) {
      if (b.objects[i]->IsSignalledLocked(now)) {
        b.objects[i]->ConsumeLocked();
        b.result = WAIT_OBJECT_0 + i;
        b.done = true;
        return true;
      }
    }
    return false;
  }

  // The sum of the change counts of the block's objects: it moves whenever one of them changed.
  static std::uint32_t Changes(const WaitBlock& b) {
    std::uint32_t sum = 0;
    for (DWORD i = 0; i < b.count; ++i) sum += b.objects[i]->changes_.load(std::memory_order_acquire);
    return sum;
  }
};

}  // namespace wait_detail

namespace {

using wait_detail::WaitAccess;
using wait_detail::WaitBlock;
using wait_detail::WaitEntry;

// Leaked on purpose: threads that end after static destruction began may still signal.
std::mutex& StateMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

WaitableObject::TimePoint DeadlineAfter(WaitableObject::TimePoint start, DWORD milliseconds) {
  if (milliseconds == INFINITE) return WaitableObject::TimePoint::max();
  return start + std::chrono::milliseconds(milliseconds);
}

DWORD Fail(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

}  // namespace

WaitableObject::~WaitableObject() {
  // A wait holds a reference to every object it names, so an object with waiters cannot die.
  if (head_ != nullptr) {
    std::fprintf(stderr, "win: a waitable object was destroyed while threads waited on it\n");
    std::abort();
  }
}

std::unique_lock<std::mutex> WaitableObject::LockState() {
  return std::unique_lock<std::mutex>(StateMutex());
}

void WaitableObject::WakeWaiters(std::unique_lock<std::mutex>&, bool retime) {
  changes_.fetch_add(1, std::memory_order_release);
  const TimePoint now = std::chrono::steady_clock::now();
  WaitEntry* e = head_;
  while (e != nullptr && IsSignalledLocked(now)) {
    // Each block has at most one entry in this queue, so unlinking it never removes `next`.
    WaitEntry* next = e->next;
    WaitBlock& b = *e->block;
    if (WaitAccess::TrySatisfy(b, now)) {
      WaitAccess::Unlink(b);
      b.cv.notify_one();
    }
    e = next;
  }
  if (retime) {
    for (WaitEntry* w = head_; w != nullptr; w = w->next) w->block->cv.notify_one();
  }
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
  std::shared_ptr<WaitableObject> refs[MAXIMUM_WAIT_OBJECTS];
  WaitableObject* objects[MAXIMUM_WAIT_OBJECTS];
  HandleTable& table = CurrentMachine().handles();
  for (DWORD i = 0; i < count; ++i) {
    refs[i] = table.GetAs<WaitableObject>(handles[i]);
    if (!refs[i]) return Fail(ERROR_INVALID_HANDLE);
    objects[i] = refs[i].get();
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

  std::unique_lock<std::mutex> lock(StateMutex());
  if (WaitAccess::TrySatisfy(b, start)) return b.result;
  if (milliseconds == 0) return WAIT_TIMEOUT;
  // Poll a little before sleeping; the lock is taken again only when an object changed.
  std::uint32_t seen = WaitAccess::Changes(b);
  lock.unlock();
  const bool taken = spin_wait::SpinUntil(deadline, [&] {
    if (WaitAccess::Changes(b) == seen) return false;
    lock.lock();
    seen = WaitAccess::Changes(b);
    if (WaitAccess::TrySatisfy(b, std::chrono::steady_clock::now())) return true;
    lock.unlock();
    return false;
  });
  if (taken) return b.result;
  lock.lock();
  // Whatever changed since the last look is seen here, before the block is queued; from then on
  // every change reaches the block through the queues.
  if (WaitAccess::TrySatisfy(b, std::chrono::steady_clock::now())) return b.result;
  WaitAccess::Link(b);
  while (!b.done) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // A timer among the objects turns signalled without a notifier: wake up at its due time.
    const auto wake = std::min(deadline, WaitAccess::NextDue(b));
    if (wake == WaitableObject::TimePoint::max()) b.cv.wait(lock);
    else b.cv.wait_until(lock, wake);
    if (b.done) break;
    now = std::chrono::steady_clock::now();
    if (WaitAccess::TrySatisfy(b, now)) {
      WaitAccess::Unlink(b);
      break;
    }
  }
  if (!b.done) {
    WaitAccess::Unlink(b);
    return WAIT_TIMEOUT;
  }
  return b.result;
}

}  // namespace win
