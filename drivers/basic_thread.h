// CBasicThread: a thread object with a stop flag and a finished flag, the base of the pool's
// dispatcher and workers. Its thread runs Run() and then reads finished.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win/types.h"

class CBasicThread {
 public:
  CBasicThread() = default;
  // Closes the thread handle (the thread itself must have ended or be stopped by the owner).
  virtual ~CBasicThread();
  CBasicThread(const CBasicThread&) = delete;
  CBasicThread& operator=(const CBasicThread&) = delete;

  // Stop flag := 1; when a thread exists, waits for it without limit and closes its handle;
  // finished := 1. Not from the object's own thread.
  virtual void Stop();
  // The thread's body.
  virtual void Run() = 0;

  // Starts the thread. False (finished stays 1) when it could not be created.
  bool Start();
  bool finished() const { return finished_.load(std::memory_order_acquire) != 0; }
  bool stop_requested() const { return stop_.load(std::memory_order_acquire) != 0; }
  bool has_thread() const { return thread_ != nullptr; }
  win::HANDLE thread_handle() const { return thread_; }
  win::DWORD thread_id() const { return thread_id_; }

 protected:
  void RequestStop() { stop_.store(1, std::memory_order_release); }

 private:
  static win::DWORD ThreadProc(void* self);

  win::HANDLE thread_ = nullptr;
  std::atomic<std::uint32_t> stop_{0};
  // 1 until the thread has been started, and again once Run has returned.
  std::atomic<std::uint32_t> finished_{1};
  win::DWORD thread_id_ = 0;
};
