/*
 * Moves jobs between two completion ports: the dispatcher takes a packet from the input port,
 * reposts its key on the worker port and waits on one shared event for a worker to report it
 * taken. When that takes too long it adds one-shot workers, which are freed once the input port
 * falls idle or the pool stops. Configure comes before the thread starts; at the end Stop comes
 * before DrainQueuedJobs and ClosePorts last, because draining needs open ports and no threads
 * competing for packets. The lock covers the worker list alone.
 */
#include "drivers/rtp_thread_pool.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/win/completion_queue.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/waitable.h"

CRTPThreadPool::CRTPThreadPool(const PoolSettings& settings, PoolObserver* observer)
    : settings_(settings), observer_(observer) {}

CRTPThreadPool::~CRTPThreadPool() {
  if (has_thread()) Stop();
  CAutoLock l(lock_);
  for (CWorkerThread* w : workers_) delete w;
  workers_.clear();
}

void CRTPThreadPool::Configure(win::HANDLE input_port, win::HANDLE worker_port, win::HANDLE handoff_event,
                               PoolJobFunction job, PoolFallbackFunction fallback, const WorkerEnvironment& env) {
  input_port_ = input_port;
  worker_port_ = worker_port;
  handoff_event_ = handoff_event;
  job_ = job;
  fallback_ = fallback;
  env_ = env;
}

void CRTPThreadPool::ClosePorts() {
  // Iterates over the members' addresses, so the nulls are stored in the pool and a second call
  // closes nothing.
  for (win::HANDLE* h : {&input_port_, &worker_port_, &handoff_event_}) {
    if (*h) win::CloseHandle(*h);
    *h = nullptr;
  }
}

void CRTPThreadPool::AddWorker(bool one_shot) {
  auto* worker = new (std::nothrow) CWorkerThread(worker_port_, job_, one_shot, env_);
  if (!worker) return;
  {
    CAutoLock l(lock_);
    // Listed before it starts, so Stop counts it when posting quit packets.
    workers_.push_back(worker);
  }
  // A worker that cannot start reads finished and goes at the next reaping.
  worker->Start();
}

void CRTPThreadPool::Run() {
  for (std::uint32_t i = 0; i < settings_.initial_workers; ++i) AddWorker(false);
  // The event handle travels as the packet's byte count, and the worker turns it back into a
  // handle to signal it.
  const win::DWORD handoff_value = win::HandleValue(handoff_event_);

  while (!stop_requested()) {
    win::DWORD bytes = 0;
    win::ULONG_PTR key = 0;
    win::LPOVERLAPPED overlapped = nullptr;
    if (!win::GetQueuedCompletionStatus(input_port_, &bytes, &key, &overlapped, settings_.idle_reap_ms)) {
      const win::DWORD error = win::GetLastError();
      if (error == win::WAIT_TIMEOUT) {
        ReapFinishedWorkers();
        continue;
      }
      // A port that is gone can never deliver again; retrying it would spin for ever.
      if (error == win::ERROR_INVALID_HANDLE || error == win::ERROR_ABANDONED_WAIT_0) break;
      continue;
    }
    if (key == 0 && bytes == 0) break;  // quit packet

    if (!win::PostQueuedCompletionStatus(worker_port_, handoff_value, key, overlapped)) {
      // No worker will see this key, so the fallback has to answer and dispose of it.
      if (fallback_) fallback_(key);
      continue;
    }
    std::uint32_t extra = 0;
    bool taken = false;
    // With the defaults, timeouts at about 100, 200 and 300 ms each add a worker, and a fourth at
    // 400 ms gives the job up.
    for (;;) {
      const win::DWORD r = win::WaitForSingleObject(handoff_event_, settings_.handoff_wait_ms);
      if (r == win::WAIT_OBJECT_0) {
        taken = true;
        break;
      }
      if (r != win::WAIT_TIMEOUT) break;
      if (extra == settings_.max_extra_workers) {
        // The job stays queued for the next free worker; its taking leaves the event set.
        if (observer_) observer_->OnJobGivenUp();
        break;
      }
      AddWorker(true);
      // Counts attempts, even when no worker could be allocated, so the loop stays bounded.
      ++extra;
      if (observer_) observer_->OnOneShotWorkerStarted();
    }
    // Workers were so scarce that every one-shot worker was needed: give them time before the
    // next job.
    if (taken && extra != 0 && extra == settings_.max_extra_workers) {
      win::WaitForSingleObject(handoff_event_, settings_.after_extra_wait_ms);
    }
  }
}

void CRTPThreadPool::ReapFinishedWorkers() {
  std::size_t reaped = 0;
  {
    CAutoLock l(lock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      CWorkerThread* w = *it;
      if (w == nullptr) {
        it = workers_.erase(it);
      } else if (w->finished()) {
        delete w;
        it = workers_.erase(it);
        ++reaped;
      } else {
        ++it;
      }
    }
  }
  if (reaped && observer_) observer_->OnWorkersReaped(reaped);
}

void CRTPThreadPool::Stop() {
  if (input_port_) win::PostQueuedCompletionStatus(input_port_, 0, 0, nullptr);
  CBasicThread::Stop();
  {
    CAutoLock l(lock_);
    // One packet per listed worker, since each worker ends on the first it takes. Workers that
    // have already ended leave theirs in the port, where DrainQueuedJobs skips them.
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      if (worker_port_) win::PostQueuedCompletionStatus(worker_port_, 0, 0, nullptr);
    }
  }
  ReapFinishedWorkers();

  // The handles are copied under the lock and waited for outside it, so a long job does not block
  // worker_count.
  std::vector<win::HANDLE> running;
  {
    CAutoLock l(lock_);
    if (workers_.empty()) return;
    try {
      running.reserve(workers_.size());
    } catch (const std::bad_alloc&) {
      return;
    }
    for (CWorkerThread* w : workers_) {
      const win::HANDLE h = w ? w->thread_handle() : nullptr;
      if (h != nullptr && h != win::INVALID_HANDLE_VALUE) running.push_back(h);
    }
  }
  // A wait takes at most 64 handles; the rest are waited for in further rounds.
  for (std::size_t at = 0; at < running.size(); at += win::MAXIMUM_WAIT_OBJECTS) {
    // For 70 handles the rounds take 64 and then 6.
    const std::size_t n = std::min<std::size_t>(win::MAXIMUM_WAIT_OBJECTS, running.size() - at);
    win::WaitForMultipleObjects(static_cast<win::DWORD>(n), running.data() + at, win::TRUE, win::INFINITE);
  }
  ReapFinishedWorkers();
}

std::size_t CRTPThreadPool::DrainQueuedJobs() {
  std::size_t drained = 0;
  for (win::HANDLE port : {input_port_, worker_port_}) {
    if (!port) continue;
    win::DWORD bytes = 0;
    win::ULONG_PTR key = 0;
    win::LPOVERLAPPED overlapped = nullptr;
    // The zero timeout makes the call fail at once on an empty port, which ends the loop.
    while (win::GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, 0)) {
      if (key == 0) continue;  // quit packets left behind
      if (fallback_) fallback_(key);
      ++drained;
    }
  }
  return drained;
}

std::size_t CRTPThreadPool::worker_count() {
  CAutoLock l(lock_);
  return workers_.size();
}
