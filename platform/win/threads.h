// Threads of the simulated machine: creation, the thread handle that is signalled when the
// thread ends, exit codes, thread and process ids, Sleep and SwitchToThread.
#pragma once

#include <cstdint>

#include "platform/win/kernel.h"
#include "platform/win/types.h"

namespace win {

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;

// Starts `start`(`parameter`) on a new host thread and returns its handle, which waits take and
// which turns signalled when `start` returns; the thread's id goes to `*thread_id` when that is
// not null. The thread runs on after its handle is closed. `stack_size` and `attributes` are not
// read. Null with ERROR_INVALID_PARAMETER for a null `start`, with ERROR_NOT_SUPPORTED for
// CREATE_SUSPENDED (nothing in the system starts a thread suspended) or another unknown flag,
// with ERROR_NOT_ENOUGH_MEMORY when the host cannot start a thread. Thread-safe.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD* thread_id);
// The C run-time's thread start, as CreateThread: the handle as a number, 0 on failure (with the
// last error set as CreateThread sets it). The handle is closed with CloseHandle.
std::uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned (*start)(void*), void* arglist,
                              unsigned initflag, unsigned* thread_id);
// The value that the thread's start routine returned, or STILL_ACTIVE while it runs. FALSE with
// ERROR_INVALID_HANDLE when `thread` is not a thread handle, ERROR_INVALID_PARAMETER for a null
// `exit_code`. Thread-safe.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code);

// The calling thread's id: 32 bits, a multiple of 4, never 0, and never given to two threads of
// the process (threads that CreateThread did not start get theirs on their first call).
DWORD GetCurrentThreadId();
// The id of the process that hosts the engine, a setting of the current machine.
DWORD GetCurrentProcessId();

// Sleeps `milliseconds` of host time (INFINITE: for ever); 0 gives up the rest of the time slice.
void Sleep(DWORD milliseconds);
// Gives up the rest of the time slice. The host does not tell whether another thread ran, so
// the answer is always TRUE.
BOOL SwitchToThread();

}  // namespace win
