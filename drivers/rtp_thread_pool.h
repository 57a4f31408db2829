// CRTPThreadPool: the kernel-protect request pool. Its own thread is the dispatcher, which hands
// each job from the input port to a free worker through the worker port and adds short-lived
// workers when none takes the job in time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "drivers/basic_thread.h"
#include "drivers/worker_thread.h"
#include "foundation/sync/lock.h"
#include "platform/win/types.h"

struct PoolSettings {
  // Long-lived workers started with the dispatcher.
  std::uint32_t initial_workers = 3;
  // One-shot workers added for one job that no worker takes.
  std::uint32_t max_extra_workers = 3;
  // How long the dispatcher waits for a worker to take a job before it adds a one-shot worker.
  std::uint32_t handoff_wait_ms = 100;
  // The pause after a job that needed every one-shot worker.
  std::uint32_t after_extra_wait_ms = 5000;
  // An idle input port for this long reaps the workers that have ended.
  std::uint32_t idle_reap_ms = 5000;
};

// Observer hooks, called on the dispatcher's thread (tests count events with them).
class PoolObserver {
 public:
  virtual void OnOneShotWorkerStarted() {}
  virtual void OnJobGivenUp() {}
  virtual void OnWorkersReaped(std::size_t count) { (void)count; }

 protected:
  ~PoolObserver() = default;
};

class CRTPThreadPool final : public CBasicThread {
 public:
  explicit CRTPThreadPool(const PoolSettings& settings = {}, PoolObserver* observer = nullptr);
  // Stops the pool when its dispatcher still runs, and frees every worker.
  ~CRTPThreadPool() override;

  // Set by the event thread before the dispatcher starts: the ports, the hand-off event, the job
  // and its fallback, and what each worker needs.
  void Configure(win::HANDLE input_port, win::HANDLE worker_port, win::HANDLE handoff_event,
                 PoolJobFunction job, PoolFallbackFunction fallback, const WorkerEnvironment& env);
  win::HANDLE input_port() const { return input_port_; }
  win::HANDLE worker_port() const { return worker_port_; }
  win::HANDLE handoff_event() const { return handoff_event_; }
  PoolFallbackFunction fallback() const { return fallback_; }
  // Closes the ports and the hand-off event and forgets them.
  void ClosePorts();

  // The dispatcher.
  void Run() override;
  // Ends the dispatcher and every worker: quit packets, then waits for all of them.
  void Stop() override;
  // Removes the workers whose threads have ended (and empty list nodes).
  void ReapFinishedWorkers();
  // Hands every job still queued in the ports to the fallback; the number handed.
  std::size_t DrainQueuedJobs();
  std::size_t worker_count();

 private:
  void AddWorker(bool one_shot);

  const PoolSettings settings_;
  PoolObserver* const observer_;
  PoolJobFunction job_ = nullptr;
  PoolFallbackFunction fallback_ = nullptr;
  WorkerEnvironment env_;
  win::HANDLE input_port_ = nullptr;
  win::HANDLE worker_port_ = nullptr;
  win::HANDLE handoff_event_ = nullptr;
  CLock lock_;  // the worker list
  std::list<CWorkerThread*> workers_;
};
