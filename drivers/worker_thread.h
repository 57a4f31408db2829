// CWorkerThread: one worker of the kernel-protect thread pool. It takes jobs from the worker
// port, tells the dispatcher it took each one, and runs the job; a one-shot worker ends after one.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/basic_thread.h"
#include "platform/win/types.h"

class ICheckWorkThread;

// A job of the pool (the key is the job's holder) and the fallback that answers a job which
// cannot be run.
using PoolJobFunction = int (*)(win::ULONG_PTR key);
using PoolFallbackFunction = void (*)(win::ULONG_PTR key);

// What a worker needs besides its port: the watchdog it registers with and the device on which
// it announces its start and end (null opener: no announcement).
struct WorkerEnvironment {
  ICheckWorkThread* watchdog = nullptr;
  win::HANDLE (*open_device)() = nullptr;
};

class CWorkerThread final : public CBasicThread {
 public:
  CWorkerThread(win::HANDLE worker_port, PoolJobFunction job, bool one_shot,
                const WorkerEnvironment& env);

  void Run() override;
  bool one_shot() const { return one_shot_; }
  bool done() const { return done_.load(std::memory_order_acquire) != 0; }

 private:
  win::HANDLE worker_port_;
  PoolJobFunction job_;
  std::atomic<std::uint32_t> done_{0};
  const bool one_shot_;
  WorkerEnvironment env_;
};
