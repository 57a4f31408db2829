#include "platform/win/threads.h"

#include "platform/win/current_process.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/waitable.h"

namespace win {
namespace {

// Ids of the threads, taken from a range above the process ids that machine profiles use, so
// that a thread id is not mistaken for a process id in driver records and logs.
constexpr DWORD kFirstThreadId = 0x10000;

std::atomic<DWORD> g_next_thread_id{kFirstThreadId};
thread_local DWORD t_thread_id = 0;

DWORD NewThreadId() {
  DWORD id;
  do {
    id = g_next_thread_id.fetch_add(4, std::memory_order_relaxed);
  } while (id == 0);  // after 2^30 threads the counter wraps; 0 means "no thread" to the drivers
  return id;
}

class ThreadObject : public OneShotSignal {
 public:
  explicit ThreadObject(DWORD id) : id_(id) {}
  DWORD id() const { return id_; }
  DWORD exit_code() const { return exit_code_.load(std::memory_order_acquire); }
  // The code is stored before the signal, so a thread that waited for the end reads it.
  void Finish(DWORD code) {
    exit_code_.store(code, std::memory_order_release);
    Signal();
  }

 private:
  const DWORD id_;
  std::atomic<DWORD> exit_code_{STILL_ACTIVE};
};

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    DWORD* thread_id) {
  if (start == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if ((flags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) != 0) return Fail(ERROR_NOT_SUPPORTED);
  HandleTable& table = CurrentMachine().handles();
  auto object = std::make_shared<ThreadObject>(NewThreadId());
  HANDLE h = table.Insert(object);
  // The id is out before the thread runs, as on Windows: the creator may store it where the new
  // thread looks for it.
  if (thread_id) *thread_id = object->id();
  try {
    // The thread holds its own reference: it must be able to signal its end after every handle
    // is closed. It touches nothing of the machine after its start routine returns.
    std::thread([object, start, parameter] {
      t_thread_id = object->id();
      object->Finish(start(parameter));
    }).detach();
  } catch (const std::system_error&) {
    table.Close(h);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return h;
}

std::uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned (*start)(void*), void* arglist,
                              unsigned initflag, unsigned* thread_id) {
  static_assert(std::is_same_v<unsigned (*)(void*), LPTHREAD_START_ROUTINE>,
                "the run-time's routine type is the thread routine type");
  DWORD id = 0;
  HANDLE h = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stack_size, start, arglist, initflag, &id);
  if (h && thread_id) *thread_id = id;
  return reinterpret_cast<std::uintptr_t>(h);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code) {
  auto object = CurrentMachine().handles().GetAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exit_code = object->exit_code();
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (t_thread_id == 0) t_thread_id = NewThreadId();
  return t_thread_id;
}

DWORD GetCurrentProcessId() {
  Machine& m = CurrentMachine();
  if (const PlayedProcess* played = PlayedProcessOf(m)) return played->process_id;
  return m.settings().current_process_id;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL SwitchToThread() {
  std::this_thread::yield();
  return TRUE;
}

}  // namespace win
