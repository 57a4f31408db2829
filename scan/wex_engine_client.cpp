/*
 * Connects a client to the engine object and passes the engine's events back to it. Creation loads
 * the engine through the module cache, initialises it and advises the sink; the engine then calls
 * the sink's `Invoke`, which hands the arguments to the dispatch table and so to the owner's
 * handlers. Release undoes the connection in reverse order.
 */
#include "scan/wex_engine_client.h"

namespace {

// The engine's event connection point; null when the engine has none.
win::IConnectionPoint* EventConnectionPoint(IWEXEngine* engine) {
  win::IConnectionPointContainer* container = nullptr;
  if (win::FAILED(engine->QueryInterface(win::IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
      container == nullptr) {
    return nullptr;
  }
  win::IConnectionPoint* point = nullptr;
  if (win::FAILED(container->FindConnectionPoint(IID_IWEXEngineEvent, &point))) point = nullptr;
  // The connection point holds its own reference, so the container can go now; the caller releases
  // the point.
  container->Release();
  return point;
}

}  // namespace

// A boolean becomes exactly 1 or 0, so VARIANT_TRUE, stored as 0xFFFF, gives 1. Texts and
// interfaces are passed as bare pointers, with no copy made and no reference added.
EngineEventValue EventValue(const win::VARIANT& v) {
  switch (v.vt) {
    case win::VT_BSTR: return reinterpret_cast<EngineEventValue>(v.bstrVal);
    case win::VT_UNKNOWN:
    case win::VT_DISPATCH: return reinterpret_cast<EngineEventValue>(v.punkVal);
    case win::VT_BOOL: return v.boolVal != 0 ? 1 : 0;
    default: return v.ulVal;
  }
}

CWEXEngineBase::~CWEXEngineBase() {
  Release();
  if (sink_ != nullptr) sink_->Release();
  // `Release` returns early without an engine, so a slot filled by a `Create` that failed later is
  // given back here.
  ComModuleCache::ReleaseModuleSlot(&module_slot_);
  if (engine_ != nullptr) engine_->Release();
}

win::HRESULT CWEXEngineBase::Create(win::IDispatch* sink, ICommonParam* init_bag) {
  if (engine_ != nullptr || sink_ != nullptr) return win::E_FAIL;
  IWEXEngine* engine = nullptr;
  win::HRESULT hr = ComModuleCache::CreateInstance(ComModuleCache::BuildModulePath(kWexEngineFileName), &module_slot_,
                                                   *clsid_, IID_IWEXEngine, reinterpret_cast<void**>(&engine));
  if (win::FAILED(hr)) return hr;
  if (engine == nullptr) return win::E_FAIL;
  hr = engine->Init(init_bag);
  if (win::FAILED(hr)) {
    engine->Release();
    return hr;
  }
  win::IConnectionPoint* point = EventConnectionPoint(engine);
  win::DWORD cookie = 0;
  hr = point != nullptr ? point->Advise(sink, &cookie) : win::E_NOINTERFACE;
  if (point != nullptr) point->Release();
  if (win::FAILED(hr)) {
    engine->Release();
    return hr;
  }
  // The members are set only once every step has succeeded, so a failed `Create` leaves the client
  // unconnected.
  cookie_ = cookie;
  // The client's own reference, which lets the caller drop its own after `Create`.
  sink->AddRef();
  sink_ = sink;
  engine_ = engine;
  return win::S_OK;
}

// Events are cut off before the engine is shut down, and the module slot goes last because the
// engine's code lives in that module. Does nothing when not connected, so a second call is
// harmless.
void CWEXEngineBase::Release() {
  if (engine_ == nullptr) return;
  if (sink_ != nullptr) {
    if (win::IConnectionPoint* point = EventConnectionPoint(engine_)) {
      point->Unadvise(cookie_);
      point->Release();
    }
    cookie_ = 0;
    sink_->Release();
    sink_ = nullptr;
  }
  engine_->UnInit();
  engine_->Release();
  engine_ = nullptr;
  ComModuleCache::ReleaseModuleSlot(&module_slot_);
}

win::HRESULT CWEXEngClient::CWEXEngEvent::QueryInterface(win::REFIID iid, void** out) {
  if (out == nullptr) return win::E_POINTER;
  if (iid == win::IID_IUnknown || iid == win::IID_IDispatch || iid == IID_IWEXEngineEvent) {
    AddRef();
    *out = static_cast<win::IDispatch*>(this);
    return win::S_OK;
  }
  *out = nullptr;
  return win::E_NOINTERFACE;
}

win::ULONG CWEXEngClient::CWEXEngEvent::AddRef() { return ++references_; }

win::ULONG CWEXEngClient::CWEXEngEvent::Release() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  const win::ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

win::HRESULT CWEXEngClient::CWEXEngEvent::GetTypeInfoCount(win::UINT* count) {
  if (count == nullptr) return win::E_POINTER;
  *count = 0;
  return win::S_OK;
}

win::HRESULT CWEXEngClient::CWEXEngEvent::GetTypeInfo(win::UINT, win::LCID, void** info) {
  if (info != nullptr) *info = nullptr;
  return win::E_NOTIMPL;
}

win::HRESULT CWEXEngClient::CWEXEngEvent::GetIDsOfNames(win::REFIID, win::LPWSTR*, win::UINT, win::LCID,
                                                        win::DISPID*) {
  return win::E_NOTIMPL;
}

win::HRESULT CWEXEngClient::CWEXEngEvent::Invoke(win::DISPID id, win::REFIID, win::LCID, win::WORD,
                                                 win::DISPPARAMS* params, win::VARIANT*, void*, win::UINT*) {
  return CWEXEngEventInvokeImplT<CWEXEngClient>::Dispatch(params, id, owner_);
}
