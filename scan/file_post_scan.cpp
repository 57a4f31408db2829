#include "scan/file_post_scan.h"

#include "platform/win/handles.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"
#include "platform/win/waitable.h"
#include "scan/common_param.h"

CFilePostScan::~CFilePostScan() { Stop(); }

bool CFilePostScan::Connect() {
  CCommParamImplT bag;
  SetUI4Param(&bag, kParamSceneId, scene_id_);
  SetUI4Param(&bag, kParamKind, kind_);
  win::VARIANT zero;
  win::VariantInit(&zero);
  zero.vt = win::VT_I4;
  zero.lVal = 0;
  bag.SetParam(kParamReserved4, zero);
  auto* sink = new (std::nothrow) CWEXEngEvent(this);
  if (sink == nullptr) return false;
  const win::HRESULT hr = Create(sink, &bag);
  sink->Release();
  return win::SUCCEEDED(hr);
}

win::HRESULT CFilePostScan::SubmitScan(const char16_t* text, CFilePostScan* worker, std::uint32_t batch) {
  if (text == nullptr || text[0] == 0) return win::E_INVALIDARG;
  if (worker == nullptr || worker->engine() == nullptr) return win::E_FAIL;
  CCommParamImplT bag;
  try {
    const win::HRESULT hr = SetBstrParam(&bag, text);
    if (win::FAILED(hr)) return hr;
  } catch (const ComError& e) {
    // The product let this end the worker's thread; the batch is dropped instead.
    return e.hr;
  }
  SetUI4Param(&bag, kParamBatch, batch);
  return worker->engine()->Scan(&bag);
}

bool CFilePostScan::Start(std::uint32_t scene_id, std::uint32_t kind) {
  // A running worker is refused: forgetting its handles would leave its thread unjoined.
  if (started_ != 0) return false;
  stop_event_ = semaphore_ = thread_ = nullptr;
  scene_id_ = scene_id;
  kind_ = kind;
  if (!Connect()) return false;
  DiscardQueue();
  stop_event_ = win::CreateEventW(nullptr, win::FALSE, win::FALSE, nullptr);
  if (stop_event_ != nullptr) semaphore_ = win::CreateSemaphoreW(nullptr, 0, kMaxSignals, nullptr);
  if (semaphore_ != nullptr) thread_ = win::CreateThread(nullptr, 0, &CFilePostScan::WorkerThread, this, 0, nullptr);
  if (thread_ == nullptr) {
    CloseHandles();
    return false;
  }
  started_ = 1;
  return true;
}

bool CFilePostScan::Stop() {
  if (started_ == 0) return true;
  win::SetEvent(stop_event_);
  win::WaitForSingleObject(thread_, win::INFINITE);
  Release();
  DiscardQueue();
  CloseHandles();
  started_ = 0;
  return true;
}

int CFilePostScan::QueuePath(const std::u16string& path) {
  {
    CAutoLock hold(queue_lock_);
    queue_.push_back(path);
  }
  // Beyond 100 outstanding signals the release fails; the path stays queued and a later take
  // collects it.
  win::ReleaseSemaphore(semaphore_, 1, nullptr);
  return 1;
}

bool CFilePostScan::PopPath(std::u16string* out) {
  CAutoLock hold(queue_lock_);
  if (queue_.empty()) return false;
  *out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

std::size_t CFilePostScan::QueuedPaths() {
  CAutoLock hold(queue_lock_);
  return queue_.size();
}

win::DWORD CFilePostScan::WorkerThread(void* parameter) {
  auto* self = static_cast<CFilePostScan*>(parameter);
  const win::HANDLE waits[2] = {self->stop_event_, self->semaphore_};
  std::vector<std::u16string> collected;
  std::uint32_t batch = 0;
  for (;;) {
    const win::DWORD woke = win::WaitForMultipleObjects(2, waits, win::FALSE, self->settings_.wait_ms);
    if (woke == win::WAIT_OBJECT_0) return 0;
    if (woke != win::WAIT_OBJECT_0 + 1) continue;
    // One signal may stand for several paths (a release beyond the semaphore's maximum fails),
    // so the thread keeps taking while the queue has paths, up to a full batch.
    std::u16string path;
    while (collected.size() < kMaxBatch && self->PopPath(&path)) collected.push_back(std::move(path));
    if (collected.empty()) continue;
    self->ScanBatch(batch, std::move(collected));
    collected.clear();
    ++batch;
  }
}

win::HRESULT CFilePostScan::ScanBatch(std::uint32_t batch, std::vector<std::u16string> paths) {
  if (started_ == 0) return win::E_FAIL;
  std::u16string joined;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i != 0) joined += u'|';
    joined += paths[i];
  }
  return SubmitScan(joined.c_str(), this, batch);
}

void CFilePostScan::DiscardQueue() {
  CAutoLock hold(queue_lock_);
  queue_.clear();
}

void CFilePostScan::CloseHandles() {
  for (win::HANDLE* h : {&thread_, &semaphore_, &stop_event_}) {
    if (*h != nullptr) win::CloseHandle(*h);
    *h = nullptr;
  }
}
