/*
 * Runs one pool thread: it blocks on the worker port, signals the dispatcher for each job it takes
 * and then calls the job function with the packet's key. It is registered with the watchdog before
 * the first job and unregistered after the last.
 */
#include "drivers/worker_thread.h"

#include "drivers/check_work_thread_interface.h"
#include "drivers/kernel_protect_ioctl.h"
#include "foundation/codec/rkksp_request.h"
#include "platform/win/completion_queue.h"
#include "platform/win/devices.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"

CWorkerThread::CWorkerThread(win::HANDLE worker_port, PoolJobFunction job, bool one_shot,
                             const WorkerEnvironment& env)
    : worker_port_(worker_port), job_(job), one_shot_(one_shot), env_(env) {}

namespace {

// Sends the calling thread's own id, so it must run on the worker itself; a failed call is
// ignored.
void Announce(win::HANDLE device, std::uint32_t code) {
  std::uint8_t id[4];
  rkksp::StoreU32(id, win::GetCurrentThreadId());
  win::DWORD returned = 0;
  win::DeviceIoControl(device, code, id, sizeof(id), nullptr, 0, &returned, nullptr);
}

}  // namespace

void CWorkerThread::Run() {
  if (env_.watchdog) env_.watchdog->RegisterThread(kWatchdogReplyKernelProtect);
  // Without a device the worker still serves jobs and just skips both announcements.
  win::HANDLE device = env_.open_device ? env_.open_device() : win::INVALID_HANDLE_VALUE;
  const bool has_device = device != nullptr && device != win::INVALID_HANDLE_VALUE;
  if (has_device) Announce(device, rkksp::kWorkerStart);

  while (!stop_requested()) {
    win::DWORD bytes = 0;
    win::ULONG_PTR key = 0;
    win::LPOVERLAPPED overlapped = nullptr;
    if (!win::GetQueuedCompletionStatus(worker_port_, &bytes, &key, &overlapped, win::INFINITE)) {
      const win::DWORD error = win::GetLastError();
      // A port that is gone can never deliver again; retrying it would spin for ever.
      if (error == win::ERROR_INVALID_HANDLE || error == win::ERROR_ABANDONED_WAIT_0) break;
      continue;
    }
    if (key == 0 || bytes == 0) break;
    // The byte count carries the dispatcher's hand-off event: taking the job is reported first.
    win::SetEvent(win::HandleFromValue(bytes));
    // The dispatcher may already be handing out the next job while this one runs.
    if (job_) job_(key);
    if (one_shot_) break;
  }

  if (has_device) Announce(device, rkksp::kWorkerEnd);
  if (env_.watchdog) env_.watchdog->UnregisterThread();
  // Nothing after this store touches a member; the close below uses locals only.
  done_.store(1, std::memory_order_release);
  if (has_device) win::CloseHandle(device);
}
