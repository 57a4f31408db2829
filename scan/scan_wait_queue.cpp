/*
 * Passes copies of finished items from the pushing thread to one worker. Push copies the item,
 * then appends it and signals the semaphore under lock_; the worker wakes, takes items until none
 * is left and deletes each one after handling it. started_ lets Push in only once the thread
 * exists, and shuts it out before the thread is told to end.
 */
#include "scan/scan_wait_queue.h"

#include <new>

#include "platform/win/handles.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"
#include "platform/win/waitable.h"

namespace {
constexpr win::LONG kMaxSignals = 100;

void CloseAll(std::initializer_list<win::HANDLE*> handles) {
  for (win::HANDLE* h : handles) {
    if (*h != nullptr) win::CloseHandle(*h);
    *h = nullptr;
  }
}
}  // namespace

// With kScanItemNone the pointer is left alone, so a wrapper whose copy failed can be deleted.
CScanWaitItem::~CScanWaitItem() {
  if (type == kScanItemShortcut || type == kScanItemUrl) delete item;
}

// The casts are unchecked, so type must match the real class of source. An item that wait already
// held is overwritten, not deleted, so pass an empty one.
bool CreateScanItem(IScanItem* source, CScanWaitItem* wait, std::int32_t type) {
  IScanItem* copy = nullptr;
  if (type == kScanItemShortcut) {
    copy = new (std::nothrow) CLnkInfo(*static_cast<CLnkInfo*>(source));
  } else if (type == kScanItemUrl) {
    copy = new (std::nothrow) CUrlInfo(*static_cast<CUrlInfo*>(source));
  }
  if (copy == nullptr) return false;
  wait->type = type;
  wait->item = copy;
  return true;
}

bool CScanWaitQueue::Start() {
  // A running queue is refused: forgetting its handles would leave its thread unjoined.
  if (started_ != 0) return false;
  stop_event_ = thread_ = semaphore_ = nullptr;
  Clear();
  stop_event_ = win::CreateEventW(nullptr, win::FALSE, win::FALSE, nullptr);
  if (stop_event_ != nullptr) semaphore_ = win::CreateSemaphoreW(nullptr, 0, kMaxSignals, nullptr);
  if (semaphore_ != nullptr) thread_ = win::CreateThread(nullptr, 0, &CScanWaitQueue::WorkerThread, this, 0, nullptr);
  if (thread_ == nullptr) {
    CloseAll({&thread_, &semaphore_, &stop_event_});
    return false;
  }
  started_ = 1;
  return true;
}

bool CScanWaitQueue::Stop() {
  if (started_ == 0) return true;
  started_ = 0;
  win::SetEvent(stop_event_);
  win::WaitForSingleObject(thread_, win::INFINITE);
  // Taking lock_ waits out a Push that saw started_ still set, and frees the item it added; a
  // later Push finds 0 and leaves.
  Clear();
  CloseAll({&thread_, &semaphore_, &stop_event_});
  return true;
}

bool CScanWaitQueue::Push(CScanWaitItem* finished) {
  auto* wait = new (std::nothrow) CScanWaitItem(kScanItemNone, nullptr);
  if (wait == nullptr) return false;
  if (finished == nullptr || !CreateScanItem(finished->item, wait, finished->type)) {
    delete wait;
    return false;
  }
  {
    CAutoLock hold(lock_);
    if (started_ == 0) {
      delete wait;
      return false;
    }
    items_.push_back(wait);
    // Under the lock, so Stop cannot close the semaphore in between.
    win::ReleaseSemaphore(semaphore_, 1, nullptr);
  }
  return true;
}

CScanWaitItem* CScanWaitQueue::Take() {
  CAutoLock hold(lock_);
  if (items_.empty()) return nullptr;
  CScanWaitItem* front = items_.front();
  items_.erase(items_.begin());
  return front;
}

void CScanWaitQueue::Clear() {
  CAutoLock hold(lock_);
  for (CScanWaitItem* w : items_) delete w;
  items_.clear();
}

win::DWORD CScanWaitQueue::WorkerThread(void* parameter) {
  auto* self = static_cast<CScanWaitQueue*>(parameter);
  const win::HANDLE waits[2] = {self->stop_event_, self->semaphore_};
  for (;;) {
    const win::DWORD woke = win::WaitForMultipleObjects(2, waits, win::FALSE, self->settings_.wait_ms);
    // When both handles are signalled the lower index is reported, so a stop wins over waiting
    // items, which Stop then deletes without a report.
    if (woke == win::WAIT_OBJECT_0) return 0;
    // A time-out just waits again. After three quick pushes the first wake may take all three
    // items; the two signals left over then find the queue empty.
    if (woke != win::WAIT_OBJECT_0 + 1) continue;
    // A signal may stand for more than one item (releases past the maximum fail).
    while (CScanWaitItem* wait = self->Take()) {
      if (!wait->item->HasUserChoice()) {
        ScanReportRecord report;
        wait->item->FillReport(&report);
        if (self->observer_) self->observer_(report);
      }
      delete wait;
    }
  }
}
