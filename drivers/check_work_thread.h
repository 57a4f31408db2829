// CCheckWorkThread: the watchdog of the threads that decide driver requests. A thread of its own
// looks at every registered thread once a pass and answers, on its behalf, each request open longer
// than the time-out (kernel-protect reply, filter-port reply, or the thread's own callbacks).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

#include "drivers/check_work_thread_interface.h"
#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"
#include "platform/win/types.h"

class RKKPLIB;

// One registered thread's record, guarded by its own lock between the thread and the watchdog.
struct WorkThreadRecord {
  std::uint32_t state = kWorkIdle;
  std::uint32_t handler_id = 0;
  std::uint32_t start_tick = 0;
  RkkspReply* reply = nullptr;
  std::uint32_t active = 0;
  void* event_info = nullptr;
  void* extra = nullptr;
  std::uint32_t reply_kind = kWatchdogReplyKernelProtect;
  win::HANDLE filter_port = nullptr;
  void* filter_reply = nullptr;
  CLock lock;
  WatchdogCallback on_timeout = nullptr;
  void* timeout_user = nullptr;
  WatchdogCallback after_timeout = nullptr;
  void* after_user = nullptr;
  std::uint32_t callback_mode = 0;
  std::uint32_t handler_start_tick = 0;
  std::uint32_t match_rule_id = 0;
  std::uint32_t match_elapsed_ms = 0;
  std::map<std::uint32_t, std::uint32_t> handler_timings;  // elapsed ms -> handler id
};

// What the watchdog did for one due request (observer hook for tests and tools).
struct WatchdogAnswer {
  std::uint32_t thread_id = 0;
  std::uint32_t reply_kind = 0;
  bool callback_mode = false;
  bool sent = false;  // a reply went out (or the time-out callback ran)
};

struct WatchdogSettings {
  // Time between two passes over the table.
  std::uint32_t pass_interval_ms = 1000;
  // Observer hooks, called on the watchdog thread (the answer hook with both locks held).
  std::function<void(const WatchdogAnswer&)> on_answer;
  std::function<void()> on_pass_end;
};

class CCheckWorkThread final : public ICheckWorkThreadEx2,
                               public KVUtils::CSingleton<CCheckWorkThread> {
 public:
  // Requests answered by the watchdog after this long, unless the starter gives another.
  static constexpr std::uint32_t kDefaultTimeoutMs = 10000;
  static constexpr int kTableSize = 20;
  // Size of the filter-port reply that FilterReplyMessage sends.
  static constexpr std::uint32_t kFilterReplySize = 8248;

  CCheckWorkThread();
  ~CCheckWorkThread() override;
  CCheckWorkThread(const CCheckWorkThread&) = delete;
  CCheckWorkThread& operator=(const CCheckWorkThread&) = delete;

  // Settings take effect at the next start of the thread.
  void set_settings(const WatchdogSettings& s);

  // Sets the target (null: kind-1 records are not answered), the time-out and clears the stop
  // flag; starts the thread when none runs. False when the thread could not be started.
  bool StartWatchdog(RKKPLIB* target, std::uint32_t timeout_ms);
  // Stops and joins the thread when one runs; clears the target. Not from the watchdog thread.
  void StopWatchdog();
  bool running() const;

  win::ULONG AddRef() override;
  win::ULONG Release() override;
  win::HRESULT Init(std::uint32_t reserved) override;
  win::HRESULT Uninit(std::uint32_t reserved) override;
  void RegisterThread(std::uint32_t reply_kind) override;
  void UnregisterThread() override;
  void BeginRequest(RkkspReply* reply, std::uint32_t active, void* event_info, void* extra) override;
  int EndRequest(std::uint32_t* old_state) override;
  int CloseRequest(std::uint32_t* old_state) override;
  void SetCurrentHandler(std::uint32_t handler_id) override;
  void SetFilterPort(win::HANDLE port, void* reply_buffer) override;
  void BeginWork(std::uint32_t active, void* event_info, void* extra) override;
  int RegisterThreadWithCallbacks(WatchdogCallbacks callbacks) override;
  int RestartRequest() override;
  int BeginCallbackRequest(WatchdogCallback on_timeout, void* user, std::uint32_t active,
                           void* event_info, void* extra) override;
  int SetCallbacks(WatchdogCallback on_timeout, void* timeout_user, WatchdogCallback after_timeout,
                   void* after_user) override;
  void AddHandlerTiming(std::uint32_t handler_id, std::uint32_t elapsed_ms) override;
  void SetMatchInfo(std::uint32_t rule_id, std::uint32_t elapsed_ms) override;
  void GetState(std::uint32_t* state) override;

  // Copy of the calling thread's record fields that tests look at; false when not registered.
  bool SnapshotOwnRecord(WorkThreadRecord* out);
  // Number of registered threads.
  int RegisteredCount();

 private:
  struct Entry {
    std::atomic<std::uint32_t> thread_id{0};
    std::atomic<WorkThreadRecord*> record{nullptr};
  };

  static win::DWORD ThreadProc(void* self);
  void RunPasses();
  // One pass over the table at tick `now`.
  void Pass(std::uint32_t now);
  // The calling thread's record, found without the table lock: only the thread itself adds or
  // removes its entry.
  WorkThreadRecord* OwnRecord();
  bool Register(std::uint32_t reply_kind, const WatchdogCallbacks* callbacks);
  static void Restart(WorkThreadRecord* r);

  std::atomic<long> count_{1};
  std::atomic<RKKPLIB*> target_{nullptr};
  CLock table_lock_;
  mutable CLock control_lock_;  // start and stop
  win::HANDLE thread_ = nullptr;
  std::atomic<std::uint32_t> stop_{0};
  std::atomic<std::uint32_t> timeout_ms_{kDefaultTimeoutMs};
  Entry table_[kTableSize];
  win::HANDLE stop_event_ = nullptr;
  WatchdogSettings settings_;
  WatchdogSettings running_settings_;
};
