// The kernel-protect event channel: the event thread that learns of requests through the
// semaphore, reads them from the device and hands them to the pool, with its start and stop.
#include <cstring>
#include <new>

#include "drivers/check_work_thread.h"
#include "drivers/kernel_protect_ioctl.h"
#include "drivers/rkkplib.h"
#include "drivers/rkksp_request_holder.h"
#include "foundation/codec/rkksp_request.h"
#include "platform/win/completion_queue.h"
#include "platform/win/file_system.h"
#include "platform/win/handles.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"
#include "platform/win/waitable.h"

namespace {

void SetStatus(int* status, int value) {
  if (status) *status = value;
}

// Each worker announces its start and end on a device handle of its own.
win::HANDLE OpenWorkerDevice() { return OpenKernelProtectDevice(win::FILE_SHARE_READ); }

}  // namespace

win::HRESULT RKKPLIB::StartEvents(int* status) {
  if (!sink()) {
    SetStatus(status, kDriverStatusNoSink);
    return win::E_FAIL;
  }
  // The channel runs once per client; a second start leaves the running one alone.
  if (stop_event_) return win::S_OK;
  stop_event_ = win::CreateEventW(nullptr, win::FALSE, win::FALSE, nullptr);
  if (!stop_event_) {
    SetStatus(status, kDriverStatusEventFailed);
    return win::E_FAIL;
  }
  // Older drivers report nothing through the channel: it stays armed without a thread.
  if (driver_version_ < kFirstChannelVersion) return win::S_OK;
  event_thread_ = win::CreateThread(nullptr, 0, &RKKPLIB::EventThreadProc, this, 0, nullptr);
  if (!event_thread_) {
    SetStatus(status, kDriverStatusThreadFailed);
    return win::E_FAIL;
  }
  return win::S_OK;
}

win::HRESULT RKKPLIB::StopEvents(int* status) {
  if (!stop_event_) {
    SetStatus(status, kDriverStatusEventFailed);
    return win::E_FAIL;
  }
  win::SetEvent(stop_event_);
  if (event_thread_) {
    win::WaitForSingleObject(event_thread_, win::INFINITE);
    win::CloseHandle(event_thread_);
    event_thread_ = nullptr;
  }
  // Closed here, after the thread has ended, so that no stop finds the event gone under it.
  win::CloseHandle(stop_event_);
  stop_event_ = nullptr;
  return win::S_OK;
}

win::HRESULT RKKPLIB::RegisterEventSemaphore() {
  semaphore_ = win::CreateSemaphoreW(nullptr, 0, rkksp::kMaxQueuedRequests, nullptr);
  if (!semaphore_) return win::E_FAIL;
  std::uint8_t value[4];
  rkksp::StoreU32(value, win::HandleValue(semaphore_));
  if (!control_.Control(rkksp::kRegisterSemaphore, value, sizeof(value), nullptr, 0, nullptr)) return win::E_FAIL;
  return 0;
}

int RKKPLIB::ReadRequest(RkkspRequestHolder* holder) {
  if (!holder) return 0;
  std::memset(holder->request.bytes, 0, sizeof(holder->request.bytes));
  return control_.Control(rkksp::kReadRequest, holder->request.bytes, rkksp::kRecordSize, holder->request.bytes,
                          rkksp::kRecordSize, nullptr)
             ? 1
             : 0;
}

win::DWORD RKKPLIB::EventThreadProc(void* client) {
  static_cast<RKKPLIB*>(client)->RunEventThread();
  return 0;
}

void RKKPLIB::RunEventThread() {
  CCheckWorkThread* wd = watchdog();
  wd->StartWatchdog(this, settings_.watchdog_timeout_ms);

  const win::HANDLE input = win::CreateIoCompletionPort(win::INVALID_HANDLE_VALUE, nullptr, 0, 0);
  const win::HANDLE workers = win::CreateIoCompletionPort(win::INVALID_HANDLE_VALUE, nullptr, 0, 0);
  const win::HANDLE handoff = win::CreateEventW(nullptr, win::FALSE, win::FALSE, nullptr);
  WorkerEnvironment env;
  env.watchdog = wd;
  env.open_device = &OpenWorkerDevice;
  pool_->Configure(input, workers, handoff, &RkkspRequestHolder::Process, &RkkspRequestHolder::Reject, env);

  if (input && workers && handoff) {
    if (!pool_->has_thread()) pool_->Start();
    try {
      if (RegisterEventSemaphore() == 0) {
        const win::HANDLE waits[2] = {semaphore_, stop_event_};
        // The semaphore comes first: while requests are queued they are read before a stop is
        // seen, so that none is left behind unread.
        while (win::WaitForMultipleObjects(2, waits, win::FALSE, win::INFINITE) == win::WAIT_OBJECT_0) {
          auto* holder = new (std::nothrow) RkkspRequestHolder;
          if (!holder) break;
          if (!ReadRequest(holder)) {
            delete holder;
            break;
          }
          holder->owner = this;
          const auto key = reinterpret_cast<win::ULONG_PTR>(holder);
          // Without a dispatcher nothing would ever take the job: it is answered here and now.
          if (!pool_->has_thread() || !win::PostQueuedCompletionStatus(input, 0, key, nullptr)) {
            RkkspRequestHolder::Reject(key);
          }
        }
      }
    } catch (...) {
      // Whatever went wrong, the channel ends in order below.
    }
  }

  pool_->Stop();
  // Jobs that no worker took before the stop are answered with the default reply before the
  // driver hears that the channel ends.
  pool_->DrainQueuedJobs();
  pool_->ClosePorts();
  wd->StopWatchdog();
  if (semaphore_) win::CloseHandle(semaphore_);
  semaphore_ = nullptr;
  control_.Control(rkksp::kChannelEnd, nullptr, 0, nullptr, 0, nullptr);
}
