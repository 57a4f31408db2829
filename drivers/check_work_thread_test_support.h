// Test support for what runs under the watchdog: this thread's request, already answered to the
// driver by the watchdog itself, as when a decision outlasts its time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "drivers/check_work_thread.h"
#include "foundation/codec/rkksp_request.h"

namespace watchdog_testing {

// While it lives, the calling thread is a kernel-protect worker whose open request the
// watchdog singleton has answered; on leaving, the watchdog is stopped and its settings restored.
class RequestAnsweredByWatchdog {
 public:
  RequestAnsweredByWatchdog() {
    WatchdogSettings settings;
    settings.pass_interval_ms = 5;
    settings.on_answer = [this](const WatchdogAnswer&) {
      std::lock_guard<std::mutex> lock(mu_);
      answered_ = true;
      answered_cv_.notify_all();
    };
    watchdog_->set_settings(settings);
    watchdog_->RegisterThread(kWatchdogReplyKernelProtect);
    watchdog_->BeginRequest(&reply_, 1, nullptr, nullptr);
    started_ = watchdog_->StartWatchdog(nullptr, 0);
    if (!started_) return;
    std::unique_lock<std::mutex> lock(mu_);
    answered_cv_.wait(lock, [this] { return answered_; });
  }
  ~RequestAnsweredByWatchdog() {
    watchdog_->StopWatchdog();
    std::uint32_t state = 0;
    watchdog_->CloseRequest(&state);
    watchdog_->UnregisterThread();
    watchdog_->set_settings(WatchdogSettings{});
  }
  RequestAnsweredByWatchdog(const RequestAnsweredByWatchdog&) = delete;
  RequestAnsweredByWatchdog& operator=(const RequestAnsweredByWatchdog&) = delete;

  // False when the watchdog did not start (then nothing was answered).
  bool started() const { return started_; }

 private:
  CCheckWorkThread* watchdog_ = CCheckWorkThread::Instance();
  std::mutex mu_;
  std::condition_variable answered_cv_;
  bool answered_ = false;
  bool started_ = false;
  RkkspReply reply_{};
};

}  // namespace watchdog_testing
