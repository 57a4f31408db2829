#include "scan/lnk_url_post_scan.h"

#include <vector>

#include "platform/win/handles.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"
#include "platform/win/waitable.h"

namespace {

constexpr win::LONG kMaxSignals = 100;

bool ReadResultValue(IKVSRScanResult* result, win::LONG id, win::VARIANT* out) {
  win::VARIANT key;
  win::VariantInit(&key);
  key.vt = win::VT_I4;
  key.lVal = id;
  return win::SUCCEEDED(result->GetValue(key, out));
}

}  // namespace

CLnkUrlPostScan::~CLnkUrlPostScan() {
  Stop();
  ClearQueues();
}

void CLnkUrlPostScan::ClearQueues() {
  {
    CAutoLock hold(input_lock_);
    for (CScanWaitItem* w : input_) delete w;
    input_.clear();
  }
  CAutoLock hold(map_lock_);
  for (auto& [sequence, w] : items_) delete w;
  items_.clear();
}

bool CLnkUrlPostScan::Start() {
  // A running post-scan is refused: forgetting its handles would leave its thread unjoined.
  if (started_ != 0) return false;
  stop_event_ = thread_ = semaphore_ = nullptr;
  scene_id_ = kSceneId;
  ClearQueues();
  stop_event_ = win::CreateEventW(nullptr, win::FALSE, win::FALSE, nullptr);
  if (stop_event_ != nullptr) semaphore_ = win::CreateSemaphoreW(nullptr, 0, kMaxSignals, nullptr);
  bool ok = semaphore_ != nullptr;
  if (ok) {
    CScanLogic::Instance().SetScanSettings(scene_id_, this, kInitValue, kTaskOption);
    ok = wait_queue_.Start();
  }
  if (ok) {
    thread_ = win::CreateThread(nullptr, 0, &CLnkUrlPostScan::WorkerThread, this, 0, nullptr);
    ok = thread_ != nullptr;
  }
  if (!ok) {
    for (win::HANDLE* h : {&thread_, &semaphore_, &stop_event_}) {
      if (*h != nullptr) win::CloseHandle(*h);
      *h = nullptr;
    }
    wait_queue_.Stop();
    CScanLogic::Instance().Disconnect();
    return false;
  }
  started_ = 1;
  return true;
}

bool CLnkUrlPostScan::Stop() {
  if (started_ == 0) return true;
  wait_queue_.Stop();
  win::SetEvent(stop_event_);
  win::WaitForSingleObject(thread_, win::INFINITE);
  ClearQueues();
  for (win::HANDLE* h : {&thread_, &semaphore_, &stop_event_}) {
    if (*h != nullptr) win::CloseHandle(*h);
    *h = nullptr;
  }
  CScanLogic::Instance().Disconnect();
  // No event reaches this object any more; the scan logic outlives it.
  CScanLogic::Instance().SetScanSettings(kSceneId, nullptr, kInitValue, kTaskOption);
  started_ = 0;
  return true;
}

bool CLnkUrlPostScan::QueueItem(CScanWaitItem* item) {
  if (item == nullptr) return false;
  CAutoLock hold(input_lock_);
  if (started_ == 0) {
    delete item;
    return false;
  }
  input_.push_back(item);
  win::ReleaseSemaphore(semaphore_, 1, nullptr);
  return true;
}

CScanWaitItem* CLnkUrlPostScan::PopItem() {
  CAutoLock hold(input_lock_);
  if (input_.empty()) return nullptr;
  CScanWaitItem* front = input_.front();
  input_.pop_front();
  return front;
}

std::size_t CLnkUrlPostScan::MappedItems() {
  CAutoLock hold(map_lock_);
  return items_.size();
}

void CLnkUrlPostScan::RemoveItem(int sequence) {
  CAutoLock hold(map_lock_);
  auto it = items_.find(sequence);
  if (it == items_.end()) return;
  delete it->second;
  items_.erase(it);
}

void CLnkUrlPostScan::AddItemResult(int sequence, IKVSRScanResult* result) {
  CAutoLock hold(map_lock_);
  auto it = items_.find(sequence);
  if (it == items_.end()) return;
  it->second->item->AddResult(result);
  it->second->item->ResultDone();
}

bool CLnkUrlPostScan::IsItemComplete(int sequence) {
  CAutoLock hold(map_lock_);
  auto it = items_.find(sequence);
  return it == items_.end() || it->second->item->IsComplete();
}

void CLnkUrlPostScan::FinishItem(int sequence) {
  CAutoLock hold(map_lock_);
  auto it = items_.find(sequence);
  if (it == items_.end()) return;
  CScanWaitItem* wait = it->second;
  if (wait->item->IsThreat()) {
    ++(wait->type == kScanItemShortcut ? threat_lnk_ : threat_url_);
    wait_queue_.Push(wait);
  }
  items_.erase(it);
  delete wait;
}

win::HRESULT CLnkUrlPostScan::OnProgress(IKVSRScanProgress* progress, win::BSTR, win::ULONG a, win::ULONG b,
                                         bool last) {
  IKVSRTaskParam* params = nullptr;
  if (progress == nullptr ||
      win::FAILED(progress->QueryInterface(IID_IKVSRTaskParam, reinterpret_cast<void**>(&params))) ||
      params == nullptr) {
    return win::E_FAIL;
  }
  win::VARIANT sequence;
  win::VariantInit(&sequence);
  const win::HRESULT hr = params->GetParam(kTaskParamSequence, &sequence);
  win::VariantClear(&sequence);
  params->Release();
  if (win::FAILED(hr)) return win::E_FAIL;
  if (last && a == b) {
    --pending_;
    ++done_;
  }
  return win::S_OK;
}

win::HRESULT CLnkUrlPostScan::OnItemResult(IKVSRScanProgress* progress, IKVSRScanResult* result) {
  if (progress == nullptr || result == nullptr) return win::E_FAIL;
  win::VARIANT sequence, text1, text4;
  win::VariantInit(&sequence);
  win::VariantInit(&text1);
  win::VariantInit(&text4);
  const bool ok = ReadResultValue(result, kResultSequence, &sequence) && ReadResultValue(result, kResultText1, &text1) &&
                  ReadResultValue(result, kResultText4, &text4);
  const int s = static_cast<int>(sequence.lVal);
  win::VariantClear(&sequence);
  win::VariantClear(&text1);
  win::VariantClear(&text4);
  if (!ok) return win::E_FAIL;
  AddItemResult(s, result);
  if (IsItemComplete(s)) FinishItem(s);
  return win::S_OK;
}

void CLnkUrlPostScan::Process(CScanWaitItem* wait, int sequence) {
  std::vector<std::u16string> paths;
  wait->item->GetScanPaths(&paths);
  const std::int32_t type = wait->type;
  ++pending_;
  {
    CAutoLock hold(map_lock_);
    if (!items_.emplace(sequence, wait).second) {
      delete wait;
      return;
    }
  }
  ++(type == kScanItemShortcut ? submitted_lnk_ : submitted_url_);
  win::Sleep(settings_.submit_delay_ms);
  if (CScanLogic::Instance().Scan(paths, sequence) != win::S_OK) {
    --pending_;
    RemoveItem(sequence);
  }
}

win::DWORD CLnkUrlPostScan::WorkerThread(void* parameter) {
  auto* self = static_cast<CLnkUrlPostScan*>(parameter);
  self->pending_ = 0;
  int sequence = 0;
  const win::HANDLE waits[2] = {self->stop_event_, self->semaphore_};
  for (;;) {
    const win::DWORD woke = win::WaitForMultipleObjects(2, waits, win::FALSE, self->settings_.wait_ms);
    if (woke == win::WAIT_OBJECT_0) return 0;
    if (woke != win::WAIT_OBJECT_0 + 1) continue;
    // A signal may stand for several items (releases past the maximum fail); an empty queue
    // waits again.
    while (CScanWaitItem* wait = self->PopItem()) {
      self->Process(wait, sequence);
      ++sequence;
      if (win::WaitForSingleObject(self->stop_event_, 0) == win::WAIT_OBJECT_0) return 0;
    }
  }
}
