#include "platform/win/completion_queue.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/spin_wait.h"

namespace win {
namespace {

struct Packet {
  DWORD bytes;
  ULONG_PTR key;
  LPOVERLAPPED overlapped;
};

// The queue proper. Takers hold it, not the handle's object, so that the last CloseHandle
// destroys the object and closes the queue under them (which ends their waits).
class PacketQueue {
 public:
  using Clock = spin_wait::Clock;

  void Post(const Packet& p) {
    bool wake;
    {
      std::lock_guard<spin_wait::SpinMutex> lock(mu_);
      packets_.push_back(p);
      ready_.store(true, std::memory_order_release);
      // A spinning taker takes the packet within microseconds; a sleeper is woken only for the
      // packets that the spinners cannot take, as waking one costs the poster a system call and
      // the sleeper a wake-up, only to find the packet gone.
      wake = sleeping_ > 0 && packets_.size() > spinning_;
      if (wake) wakes_.fetch_add(1, std::memory_order_relaxed);
    }
    // Woken outside the lock, so that the sleeper does not run into it. The queue outlives the
    // call, as the poster holds a reference.
    if (wake) spin_wait::Unpark(&wakes_, false);
  }

  // ERROR_SUCCESS with the packet, WAIT_TIMEOUT or ERROR_ABANDONED_WAIT_0.
  DWORD Take(DWORD milliseconds, Packet* out) {
    // A 64-bit steady deadline: immune to the tick count's wrap and to a manual clock.
    const auto start = Clock::now();
    const auto deadline =
        milliseconds == INFINITE ? Clock::time_point::max() : start + std::chrono::milliseconds(milliseconds);
    // One spin budget for the whole call: a taker that loses a packet to another spinner polls on
    // for the rest of it instead of going to sleep at once.
    auto spin_end = std::min(deadline, start + spin_wait::kSpinFor);
    std::unique_lock<spin_wait::SpinMutex> lock(mu_);
    for (;;) {
      if (closed_) return ERROR_ABANDONED_WAIT_0;
      if (!packets_.empty()) break;
      if (milliseconds == 0) return WAIT_TIMEOUT;
      const auto now = Clock::now();
      if (now >= deadline) return WAIT_TIMEOUT;
      if (now < spin_end) {
        // Counted while it polls, so that a poster leaves it the packet.
        ++spinning_;
        lock.unlock();
        const bool seen = spin_wait::SpinUntil(spin_end, [this] { return ready_.load(std::memory_order_acquire); });
        lock.lock();
        --spinning_;
        if (!seen) spin_end = now;  // spent, or no core to spin on
        continue;
      }
      const std::uint32_t seen_wakes = wakes_.load(std::memory_order_relaxed);
      ++sleeping_;
      lock.unlock();
      spin_wait::Park(wakes_, seen_wakes, deadline);
      lock.lock();
      --sleeping_;
    }
    *out = packets_.front();
    packets_.pop_front();
    ready_.store(!packets_.empty(), std::memory_order_relaxed);
    // Packets left that no spinner will take: a sleeper takes the next one.
    const bool wake = sleeping_ > 0 && packets_.size() > spinning_;
    if (wake) wakes_.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    if (wake) spin_wait::Unpark(&wakes_, false);
    return ERROR_SUCCESS;
  }

  void Close() {
    {
      std::lock_guard<spin_wait::SpinMutex> lock(mu_);
      closed_ = true;
      packets_.clear();
      ready_.store(true, std::memory_order_release);
      wakes_.fetch_add(1, std::memory_order_relaxed);
    }
    spin_wait::Unpark(&wakes_, true);
  }

 private:
  spin_wait::SpinMutex mu_;
  std::deque<Packet> packets_;
  std::size_t spinning_ = 0;  // takers polling ready_ without the lock
  std::size_t sleeping_ = 0;  // takers parked on wakes_
  bool closed_ = false;
  // True while a packet is queued or the queue is closed; read without the lock by spinners.
  std::atomic<bool> ready_{false};
  // The sleepers' futex word, bumped (under the lock) for each wake-up owed to them.
  std::atomic<std::uint32_t> wakes_{0};
};

class CompletionQueue : public KernelObject {
 public:
  CompletionQueue() : queue_(std::make_shared<PacketQueue>()) {}
  ~CompletionQueue() override { queue_->Close(); }
  const std::shared_ptr<PacketQueue>& queue() const { return queue_; }

 private:
  std::shared_ptr<PacketQueue> queue_;
};

std::shared_ptr<CompletionQueue> QueueObjectOf(HANDLE port) {
  return CurrentMachine().handles().GetAs<CompletionQueue>(port);
}

// For a taker, which must not keep the handle's object alive while it waits.
std::shared_ptr<PacketQueue> QueueOf(HANDLE port) {
  auto object = QueueObjectOf(port);
  if (!object) return nullptr;
  return object->queue();
}

}  // namespace

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing, ULONG_PTR, DWORD) {
  if (file != INVALID_HANDLE_VALUE || existing != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CurrentMachine().handles().Insert(std::make_shared<CompletionQueue>());
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, LPOVERLAPPED overlapped) {
  // A poster holds the handle's object, and through it the queue, for the moment of the post.
  auto object = QueueObjectOf(port);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->queue()->Post(Packet{bytes, key, overlapped});
  return TRUE;
}

BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* key, LPOVERLAPPED* overlapped,
                               DWORD milliseconds) {
  if (!bytes || !key || !overlapped) {
    if (overlapped) *overlapped = nullptr;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *overlapped = nullptr;
  auto queue = QueueOf(port);
  if (!queue) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Packet p{};
  const DWORD result = queue->Take(milliseconds, &p);
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return FALSE;
  }
  *bytes = p.bytes;
  *key = p.key;
  *overlapped = p.overlapped;
  return TRUE;
}

}  // namespace win
