// Events, semaphores and waitable timers of the simulated machine, with the Windows calls that
// create, signal and reset them; WaitForSingleObject / WaitForMultipleObjects take them.
#pragma once

#include "platform/win/kernel.h"
#include "platform/win/types.h"

namespace win {

// Completion routine of a waitable timer (an APC); the simulation runs none, see SetWaitableTimer.
using PTIMERAPCROUTINE = void (*)(LPVOID arg, DWORD timer_low, DWORD timer_high);

// Creation calls share one rule for names: a null or empty name makes an unnamed object; a name
// that a live event, semaphore or timer holds gives a new handle to that object (its creation
// arguments ignored) with last error ERROR_ALREADY_EXISTS; a name held by an object of another
// type gives null with ERROR_INVALID_HANDLE; a new object sets last error 0. `attributes` is not
// read. All calls are thread-safe; a handle of the wrong kind gives FALSE with ERROR_INVALID_HANDLE.

// An event: manual reset stays signalled until ResetEvent; auto reset is taken (and reset) by the
// one wait it satisfies.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
// Signals the event. An auto-reset event with waiters wakes exactly the oldest one it satisfies.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A semaphore: each satisfied wait takes one count. Null with ERROR_INVALID_PARAMETER when
// `maximum` is not positive or `initial` is outside 0 .. `maximum`.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum, LPCWSTR name);
// Adds `release` (> 0, else ERROR_INVALID_PARAMETER) to the count and writes the count before the
// call to `*previous` when it is not null. FALSE with ERROR_TOO_MANY_POSTS, count and `*previous`
// unchanged, when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release, LONG* previous);

// A waitable timer, created inactive and not signalled. Manual reset stays signalled once due
// (until set again); auto reset is taken by the one wait it satisfies.
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, LPCWSTR name);
// Activates the timer and makes it not signalled. `*due_time` in 100-ns units: negative is
// relative to now; positive or 0 is an absolute UTC FILETIME, compared once, here, with the
// machine clock (so a manual clock decides how far away it is). `period` in ms: 0 signals once,
// more signals again every `period` ms after the first due time (periods that pass unobserved
// collapse into one signal, as a timer is a state and not a count). Due times run on the host's
// steady clock, like the time-outs of waits. FALSE with ERROR_INVALID_PARAMETER for a null
// `due_time` or a negative period, and with ERROR_NOT_SUPPORTED for a completion routine (the
// simulation delivers no APCs). `resume` is ignored.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due_time, LONG period, PTIMERAPCROUTINE completion,
                      LPVOID completion_arg, BOOL resume);
// Deactivates the timer; its signalled state stays as it is.
BOOL CancelWaitableTimer(HANDLE timer);

}  // namespace win
