/*
 * Connects to a COM scan provider, starts scan tasks on it, runs repairs and passes the provider's
 * events to a callback. Scan and RunRepair connect on demand; the provider, its event cookie and
 * its module slot are guarded by connection_lock_ and taken away together by Disconnect. Events
 * arrive through the sink's Invoke and go on to OnScanEvent, where a finished task also counts
 * down the repair that RepairResults waits for. Scan settings must be stored before connecting,
 * since the scene and the initial value are handed over only when a provider is initialised.
 */
#include "scan/scan_logic.h"

#include "platform/win/handles.h"
#include "platform/win/sync_objects.h"
#include "platform/win/waitable.h"
#include "scan/common_param.h"

namespace {

constexpr win::ULONG kInitSceneId = 0;
constexpr win::ULONG kInitValue = 9;

// Returns a reference that the caller must release, or null when the object is null or lacks the
// interface.
template <class I>
I* Query(win::IUnknown* object, const win::IID& iid) {
  void* out = nullptr;
  if (object == nullptr || win::FAILED(object->QueryInterface(iid, &out))) return nullptr;
  return static_cast<I*>(out);
}

// The provider's event connection point; null when it has none.
win::IConnectionPoint* EventPoint(IKVSRScanProvider* provider) {
  auto* container = Query<win::IConnectionPointContainer>(provider, win::IID_IConnectionPointContainer);
  if (container == nullptr) return nullptr;
  win::IConnectionPoint* point = nullptr;
  if (win::FAILED(container->FindConnectionPoint(IID_IKVSRScanEvent, &point))) point = nullptr;
  // The connection point carries its own reference, so the container can go first.
  container->Release();
  return point;
}

}  // namespace

// The contained event sink: a dispatch object that lives as long as the scan logic.
class CScanLogic::Sink final : public win::IDispatch {
 public:
  explicit Sink(CScanLogic* owner) : owner_(owner) {}
  win::HRESULT QueryInterface(win::REFIID iid, void** out) override {
    if (out == nullptr) return win::E_POINTER;
    if (iid == win::IID_IUnknown || iid == win::IID_IDispatch || iid == IID_IKVSRScanEvent) {
      *out = static_cast<win::IDispatch*>(this);
      // No reference is counted here, because the counts of this object are constant and its owner
      // alone deletes it.
      return win::S_OK;
    }
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  win::ULONG AddRef() override { return 1; }
  win::ULONG Release() override { return 1; }
  win::HRESULT GetTypeInfoCount(win::UINT* count) override {
    if (count != nullptr) *count = 0;
    return win::S_OK;
  }
  win::HRESULT GetTypeInfo(win::UINT, win::LCID, void**) override { return win::E_NOTIMPL; }
  win::HRESULT GetIDsOfNames(win::REFIID, win::LPWSTR*, win::UINT, win::LCID, win::DISPID*) override {
    return win::E_NOTIMPL;
  }
  win::HRESULT Invoke(win::DISPID id, win::REFIID, win::LCID, win::WORD, win::DISPPARAMS* params, win::VARIANT*,
                      void*, win::UINT*) override {
    return owner_->OnScanEvent(id, params);
  }

 private:
  CScanLogic* owner_;
};

CScanLogic& CScanLogic::Instance() {
  static CScanLogic logic;
  return logic;
}

namespace {
// Built when the library is loaded.
[[maybe_unused]] CScanLogic& g_scan_logic_at_load = CScanLogic::Instance();
}  // namespace

CScanLogic::CScanLogic() : sink_(std::make_unique<Sink>(this)) {}

CScanLogic::~CScanLogic() = default;

void CScanLogic::SetScanSettings(std::uint32_t scene_id, IWEXScanCallback_New* callback, std::uint32_t init_value,
                                 std::uint32_t task_option) {
  // The scene and the initial value are read at the next new connection, but the task option is
  // read on every Scan.
  scene_id_ = scene_id;
  callback_ = callback;
  init_value_ = init_value;
  task_option_ = task_option;
}

bool CScanLogic::connected() {
  CAutoLock hold(connection_lock_);
  return provider_ != nullptr;
}

// An existing connection is reused. Callers that only need it to exist pass null and get no
// reference to release.
win::HRESULT CScanLogic::Connect(IKVSRScanProvider** out) {
  CAutoLock hold(connection_lock_);
  if (out != nullptr) *out = nullptr;
  if (provider_ == nullptr) {
    IKVSRScanProvider* provider = nullptr;
    win::HRESULT hr = ComModuleCache::CreateInstance(ComModuleCache::BuildModulePath(kSysRepProviderFileName),
                                                     &module_slot_, CLSID_SysRepProvider, IID_IKVSRScanProvider,
                                                     reinterpret_cast<void**>(&provider));
    if (win::FAILED(hr)) return hr;
    if (provider == nullptr) return win::E_FAIL;
    CCommParamImplT bag;
    SetUI4Param(&bag, kInitSceneId, scene_id_);
    SetUI4Param(&bag, kInitValue, init_value_);
    hr = provider->Init(&bag);
    if (win::FAILED(hr)) {
      provider->Release();
      return hr;
    }
    // Without the event point no result would ever arrive, so its absence fails the whole
    // connection, as does a cookie left without a provider.
    win::IConnectionPoint* point = cookie_ != 0 ? nullptr : EventPoint(provider);
    win::DWORD cookie = 0;
    hr = cookie_ != 0 ? win::E_FAIL : point != nullptr ? point->Advise(sink_.get(), &cookie) : win::E_NOINTERFACE;
    if (point != nullptr) point->Release();
    if (win::FAILED(hr)) {
      // Initialised but refused: it is uninitialised before it goes.
      provider->UnInit();
      provider->Release();
      return hr;
    }
    // These are stored only after every step has succeeded, so a non-null provider_ is initialised
    // and has the sink attached.
    cookie_ = cookie;
    provider_ = provider;
  }
  if (out != nullptr) {
    // The caller's own reference keeps the provider object alive after the lock is released, even
    // if Disconnect runs meanwhile.
    provider_->AddRef();
    *out = provider_;
  }
  return win::S_OK;
}

win::HRESULT CScanLogic::Scan(const std::vector<std::u16string>& paths, int sequence) {
  IKVSRScanProvider* provider = nullptr;
  win::HRESULT hr = Connect(&provider);
  if (win::FAILED(hr)) return hr;
  auto* factory = Query<IKVSRTaskFactory>(provider, IID_IKVSRTaskFactory);
  provider->Release();
  if (factory == nullptr) return win::E_NOINTERFACE;
  std::u16string text;
  // Each path is followed by a bar, the last one too: "a" and "b" become "a|b|".
  for (const std::u16string& p : paths) text += p + u"|";
  IKVSRScanTask* task = nullptr;
  hr = factory->CreateTask(kSysRepScanTaskKind, &task);
  factory->Release();
  if (win::FAILED(hr)) return hr;
  if (task == nullptr) return win::E_FAIL;
  auto* params = Query<IKVSRTaskParam>(task, IID_IKVSRTaskParam);
  if (params == nullptr) {
    task->Release();
    return win::E_NOINTERFACE;
  }
  win::VARIANT v;
  win::VariantInit(&v);
  v.vt = win::VT_BSTR;
  v.bstrVal = win::SysAllocStringLen(text.data(), static_cast<win::UINT>(text.size()));
  hr = v.bstrVal != nullptr ? params->SetParam(kTaskParamPaths, v) : win::E_OUTOFMEMORY;
  // Clearing frees the string and leaves the VARIANT empty, so it can be reused for the two
  // numbers below.
  win::VariantClear(&v);
  if (win::SUCCEEDED(hr)) {
    v.vt = win::VT_UI4;
    v.ulVal = static_cast<win::ULONG>(sequence);
    params->SetParam(kTaskParamSequence, v);
    v.ulVal = task_option_;
    params->SetParam(kTaskParamOption, v);
    // All parameters are set before this call, as the task may begin its work at once.
    const win::HRESULT started = task->Start();
    if (win::FAILED(started)) hr = started;
  }
  params->Release();
  task->Release();
  return hr;
}

void CScanLogic::Disconnect() {
  CAutoLock outer(outer_lock_);
  IKVSRScanProvider* provider = nullptr;
  ComModuleSlot module{nullptr};
  {
    CAutoLock hold(connection_lock_);
    if (provider_ != nullptr && cookie_ != 0) {
      if (win::IConnectionPoint* point = EventPoint(provider_)) {
        point->Unadvise(cookie_);
        point->Release();
      }
    }
    cookie_ = 0;
    // The pointer moves to a local and the member is emptied under the lock, so only one thread
    // gets to shut this provider down.
    provider = provider_;
    provider_ = nullptr;
    // Taken with the connection, so a Connect that follows loads its own reference.
    module = module_slot_.exchange(nullptr);
  }
  if (provider != nullptr) {
    // This runs outside connection_lock_, so other threads can query or renew the connection while
    // the old provider shuts down.
    provider->UnInit();
    { CAutoLock sink(sink_lock_); }
    provider->Release();
  }
  // The module reference goes last, because the provider's own Release runs code from that module.
  ComModuleCache::ReleaseModuleSlot(&module);
}

win::HRESULT CScanLogic::RunRepair(win::HANDLE event, const std::vector<IKVSRScanResult*>& results) {
  if (win::FAILED(Connect(nullptr))) return win::E_FAIL;
  {
    // The repair state is set before the first Repair call. An answer may arrive during that call
    // and would be dropped if no repair were active.
    CAutoLock hold(repair_lock_);
    repair_event_ = event;
    repair_outstanding_ = static_cast<std::int32_t>(results.size());
    repair_failure_ = 0;
    repair_active_ = true;
  }
  // The lock is not held here, since OnTaskFinished needs it to count an answer that arrives on
  // another thread.
  for (IKVSRScanResult* r : results) r->Repair();
  return win::S_OK;
}

// Blocks until every result has been answered or the configured wait runs out. A timeout, a failed
// connection or any nonzero answer gives false.
bool CScanLogic::RepairResults(const std::vector<IKVSRScanResult*>& results) {
  if (results.empty()) return false;
  // There is only one set of repair fields, so a second repair waits here until the first has
  // finished.
  std::lock_guard<std::mutex> one_at_a_time(repair_serial_);
  win::HANDLE event = win::CreateEventW(nullptr, win::TRUE, win::FALSE, nullptr);
  if (event == nullptr) return false;
  bool ok = win::SUCCEEDED(RunRepair(event, results)) &&
            win::WaitForSingleObject(event, settings_.repair_wait_ms) == win::WAIT_OBJECT_0;
  {
    CAutoLock hold(repair_lock_);
    // The failure is read and the repair ended under the same lock. A late answer then finds no
    // active repair and can't signal the handle that is closed below.
    ok = ok && repair_failure_ == 0;
    repair_active_ = false;
    repair_event_ = nullptr;
  }
  win::CloseHandle(event);
  return ok;
}

void CScanLogic::OnTaskFinished(win::BSTR text, win::ULONG value, IKVSRScanResult* result) {
  // The pointer is loaded once, so the null test and the call use the same value. The call is made
  // before repair_lock_ is taken, so the callback does not run under it.
  if (IWEXScanCallback_New* callback = callback_.load()) callback->OnTaskFinished(text, value, result);
  CAutoLock hold(repair_lock_);
  // An answer that no repair waits for is dropped.
  if (!repair_active_) return;
  --repair_outstanding_;
  // A later 0 does not erase a failure: answers 0, 5, 0 leave 5, and the repair counts as failed.
  if (value != 0) repair_failure_ = value;
  // With three results the count goes 3, 2, 1, 0 and the third answer wakes the waiting thread.
  if (repair_outstanding_ <= 0) win::SetEvent(repair_event_);
}

win::HRESULT CScanLogic::OnScanEvent(win::DISPID id, win::DISPPARAMS* params) {
  if (params == nullptr || params->rgvarg == nullptr) return 0;
  // Automation passes arguments in reverse order, so a[0] is the last one of the event.
  const win::VARIANT* a = params->rgvarg;
  const win::UINT n = params->cArgs;
  IWEXScanCallback_New* callback = callback_.load();
  switch (id) {
    case kEventProgress:
      // The count and the types of the pointer arguments are checked before the union is read. An
      // event that does not match is dropped.
      if (n >= 5 && a[0].vt == win::VT_UNKNOWN && a[1].vt == win::VT_BSTR && callback != nullptr) {
        // The query may give null, which is passed on, so the callback must accept a null progress
        // object. The reference lasts only for the call.
        auto* progress = Query<IKVSRScanProgress>(a[0].punkVal, IID_IKVSRScanProgress);
        callback->OnProgress(progress, a[1].bstrVal, a[2].ulVal, a[3].ulVal, a[4].ulVal != 0);
        if (progress != nullptr) progress->Release();
      }
      break;
    case kEventItemResult:
      if (n >= 2 && a[0].vt == win::VT_UNKNOWN && a[1].vt == win::VT_UNKNOWN && callback != nullptr) {
        auto* result = Query<IKVSRScanResult>(a[1].punkVal, IID_IKVSRScanResult);
        auto* progress = Query<IKVSRScanProgress>(a[0].punkVal, IID_IKVSRScanProgress);
        callback->OnItemResult(progress, result);
        if (result != nullptr) result->Release();
        if (progress != nullptr) progress->Release();
      }
      break;
    case kEventTaskFinished:
      // Unlike the other two events, this one is handled without a callback too, because a waiting
      // repair depends on it.
      if (n >= 3 && a[0].vt == win::VT_UNKNOWN && a[2].vt == win::VT_BSTR) {
        auto* result = Query<IKVSRScanResult>(a[0].punkVal, IID_IKVSRScanResult);
        OnTaskFinished(a[2].bstrVal, a[1].ulVal, result);
        if (result != nullptr) result->Release();
      }
      break;
    default: break;
  }
  return 0;
}
