#include "platform/win/completion_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  void Post(const Packet& p) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      packets_.push_back(p);
      ready_.store(true, std::memory_order_release);
      if (waiting_ == 0) return;
    }
    // Notified outside the lock: the woken taker does not run into a held mutex. The queue
    // outlives the call, as the poster holds a reference.
    cv_.notify_one();
  }

  // ERROR_SUCCESS with the packet, WAIT_TIMEOUT or ERROR_ABANDONED_WAIT_0.
  DWORD Take(DWORD milliseconds, Packet* out) {
    // A 64-bit steady deadline: immune to the tick count's wrap and to a manual clock.
    const auto deadline = milliseconds == INFINITE
                              ? std::chrono::steady_clock::time_point::max()
                              : std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    auto ready = [this] { return closed_ || !packets_.empty(); };
    std::unique_lock<std::mutex> lock(mu_);
    if (!ready() && milliseconds != 0) {
      // Poll a little before sleeping: a taker that is handed packets back to back then never
      // pays for a wake-up.
      lock.unlock();
      spin_wait::SpinUntil(deadline, [this] { return ready_.load(std::memory_order_acquire); });
      lock.lock();
      if (!ready()) {
        ++waiting_;
        if (milliseconds == INFINITE) cv_.wait(lock, ready);
        else cv_.wait_until(lock, deadline, ready);
        --waiting_;
      }
    }
    if (closed_) return ERROR_ABANDONED_WAIT_0;
    if (packets_.empty()) return WAIT_TIMEOUT;
    *out = packets_.front();
    packets_.pop_front();
    ready_.store(!packets_.empty(), std::memory_order_relaxed);
    return ERROR_SUCCESS;
  }

  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      packets_.clear();
      ready_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Packet> packets_;
  int waiting_ = 0;
  bool closed_ = false;
  // True while a packet is queued or the queue is closed; read without the lock by spinners.
  std::atomic<bool> ready_{false};
};

class CompletionQueue : public KernelObject {
 public:
  CompletionQueue() : queue_(std::make_shared<PacketQueue>()) {}
  ~CompletionQueue() override { queue_->Close(); }
  const std::shared_ptr<PacketQueue>& queue() const { return queue_; }

 private:
  std::shared_ptr<PacketQueue> queue_;
};

std::shared_ptr<PacketQueue> QueueOf(HANDLE port) {
  auto object = CurrentMachine().handles().GetAs<CompletionQueue>(port);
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
  auto queue = QueueOf(port);
  if (!queue) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  queue->Post(Packet{bytes, key, overlapped});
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
