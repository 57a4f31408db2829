// ICheckWorkThread: the watchdog's interface, through which every thread that decides driver
// requests registers, brackets each request and reports its progress (19 operations in slot order).
#pragma once

#include <cstdint>

#include "platform/win/types.h"

struct RkkspReply;

// Callback of a thread registered in callback mode; called on the watchdog thread with (0, the
// user value given with it).
using WatchdogCallback = void (*)(std::uint32_t zero, void* user);

// The callbacks of RegisterThreadWithCallbacks, passed by value.
struct WatchdogCallbacks {
  WatchdogCallback on_timeout = nullptr;
  void* timeout_user = nullptr;
  WatchdogCallback after_timeout = nullptr;
  void* after_user = nullptr;
};

// What a kernel-protect job tells the watchdog about its request: the kind and the decoded record
// of that kind (only the pointer of the request's kind is set).
struct WatchdogEventInfo {
  std::uint32_t kind = 0;
  void* process_record = nullptr;   // kind 0
  void* registry_record = nullptr;  // kind 2
  void* file_record = nullptr;      // kind 3
  void* kind1_record = nullptr;     // kind 1
  std::uint32_t* exit_pid = nullptr;  // kind 4
};

// Reply kinds of a registered thread.
enum WatchdogReplyKind : std::uint32_t {
  kWatchdogReplyKernelProtect = 1,
  kWatchdogReplyFilterPort = 2,
};

// States of a thread's work record.
enum WorkThreadState : std::uint32_t {
  kWorkIdle = 0,
  kWorkWorking = 1,
  kWorkDone = 2,
  kWorkClosed = 3,
  kWorkAnsweredByWatchdog = 4,
};

// Every operation from RegisterThread on acts on the calling thread's own record. For a thread
// that is not registered, UnregisterThread and everything after it do nothing, and the ones
// with a result answer 0. All operations are safe from any thread.
class ICheckWorkThread {
 public:
  virtual win::ULONG AddRef() = 0;                                               // 0
  virtual win::ULONG Release() = 0;                                              // 1
  virtual win::HRESULT Init(std::uint32_t reserved) = 0;                         // 2
  virtual win::HRESULT Uninit(std::uint32_t reserved) = 0;                       // 3
  // Takes the first free entry of the table for the calling thread (state idle). With every
  // entry taken the thread stays unwatched.
  virtual void RegisterThread(std::uint32_t reply_kind) = 0;                     // 4
  virtual void UnregisterThread() = 0;                                           // 5
  // A request begins now. `reply` must stay valid until CloseRequest; `active` non-zero lets
  // the watchdog answer it after the time-out.
  virtual void BeginRequest(RkkspReply* reply, std::uint32_t active, void* event_info,
                            void* extra) = 0;                                    // 6
  // Reports the old state; the state becomes done unless the watchdog has answered (4). 1.
  virtual int EndRequest(std::uint32_t* old_state) = 0;                          // 7
  // Reports the old state; the state becomes closed and the reply pointer is dropped. 1.
  virtual int CloseRequest(std::uint32_t* old_state) = 0;                        // 8
  virtual void SetCurrentHandler(std::uint32_t handler_id) = 0;                  // 9
  virtual void SetFilterPort(win::HANDLE port, void* reply_buffer) = 0;          // 10
  // As BeginRequest, keeping the reply record that the thread gave before.
  virtual void BeginWork(std::uint32_t active, void* event_info, void* extra) = 0;  // 11
  // As RegisterThread for reply kind 1 in callback mode; 0 when no entry was free.
  virtual int RegisterThreadWithCallbacks(WatchdogCallbacks callbacks) = 0;      // 12
  // Callback mode only (else 0): a request begins now.
  virtual int RestartRequest() = 0;                                              // 13
  virtual int BeginCallbackRequest(WatchdogCallback on_timeout, void* user, std::uint32_t active,
                                   void* event_info, void* extra) = 0;           // 14
  virtual int SetCallbacks(WatchdogCallback on_timeout, void* timeout_user,
                           WatchdogCallback after_timeout, void* after_user) = 0;  // 15
  // Elapsed 0 is ignored.
  virtual void AddHandlerTiming(std::uint32_t handler_id, std::uint32_t elapsed_ms) = 0;  // 16
  virtual void SetMatchInfo(std::uint32_t rule_id, std::uint32_t elapsed_ms) = 0;  // 17
  virtual void GetState(std::uint32_t* state) = 0;                               // 18

 protected:
  virtual ~ICheckWorkThread() = default;
};

// The interface levels that sibling libraries ask for; one interface carries all 19 operations.
class ICheckWorkThreadEx : public ICheckWorkThread {};
class ICheckWorkThreadEx2 : public ICheckWorkThreadEx {};

// Exports of the engine library (both names lead to one function): the watchdog singleton,
// built on first use, through `out`. S_OK, E_POINTER for a null `out`, E_OUTOFMEMORY when no
// object could be had. The reference count is not raised.
extern "C" __attribute__((visibility("default"))) win::HRESULT CheckWorkThreadQueryInterFace(
    ICheckWorkThreadEx2** out);
extern "C" __attribute__((visibility("default"))) win::HRESULT CheckWorkThreadQueryInterFaceEx(
    ICheckWorkThreadEx2** out);
