// Completion queues of the simulated machine (I/O completion ports as a thread pool uses them):
// packets posted by one thread and taken, first in first out, by threads waiting on the queue.
#pragma once

#include "platform/win/types.h"

namespace win {

// With `file` INVALID_HANDLE_VALUE and `existing` null: a new, empty queue (`key` and
// `concurrency` not read). Associating a file with a queue is not simulated: null with
// ERROR_INVALID_PARAMETER for any other `file` or a non-null `existing`. Thread-safe.
HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing, ULONG_PTR key, DWORD concurrency);
// Appends the packet {bytes, key, overlapped} and wakes one waiting taker. FALSE with
// ERROR_INVALID_HANDLE when `port` is not a queue handle. Thread-safe.
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, LPOVERLAPPED overlapped);
// Takes the oldest packet into the three outputs, waiting up to `milliseconds` (INFINITE: no
// limit; host steady time, as for every wait) for one to arrive. On failure `*overlapped` is set
// to null and the other outputs are left alone: FALSE with WAIT_TIMEOUT when the time-out passes;
// with ERROR_ABANDONED_WAIT_0 when the queue's last handle is closed while the caller waits
// (packets still queued are dropped then); with ERROR_INVALID_HANDLE when `port` is not a queue
// handle; with ERROR_INVALID_PARAMETER for a null output. Thread-safe; several threads may wait.
BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* key, LPOVERLAPPED* overlapped,
                               DWORD milliseconds);

}  // namespace win
