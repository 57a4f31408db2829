// The engine-client part of every file post-scan worker: CWEXEngineBase holds the connection to
// the local antivirus engine (its object, module slot, event sink and advise cookie);
// CWEXEngClient adds the nine engine-event handlers and the event sink CWEXEngEvent, whose
// IDispatch::Invoke goes through CWEXEngEventInvokeImplT::Dispatch.
#pragma once

#include <atomic>

#include "platform/win/com.h"
#include "scan/com_module_cache.h"
#include "scan/wex_engine_interfaces.h"

class CWEXEngineBase {
 public:
  explicit CWEXEngineBase(const win::CLSID* clsid = &CLSID_WEXEngine) : clsid_(clsid) {}
  CWEXEngineBase(const CWEXEngineBase&) = delete;
  CWEXEngineBase& operator=(const CWEXEngineBase&) = delete;
  virtual ~CWEXEngineBase();            // slot 0
  virtual int Reserved() { return 0; }  // slot 1

  // Makes the engine object, initialises it with `init_bag` and advises `sink` on its event
  // connection point. E_FAIL when already connected; otherwise the first failure.
  win::HRESULT Create(win::IDispatch* sink, ICommonParam* init_bag);
  // Unadvises, uninitialises and releases the engine object and the module reference.
  void Release();

  IWEXEngine* engine() const { return engine_; }
  bool connected() const { return engine_ != nullptr; }

 protected:
  IWEXEngine* engine_ = nullptr;
  ComModuleSlot module_slot_{nullptr};
  win::IDispatch* sink_ = nullptr;
  win::DWORD cookie_ = 0;
  const win::CLSID* clsid_;
};

// The values of an event's arguments: the 32-bit value word, or the pointer of a BSTR or an
// interface.
using EngineEventValue = win::ULONG_PTR;

class CWEXEngClient : public CWEXEngineBase {
 public:
  class CWEXEngEvent;

  // Slots 2 to 10: the engine's events 100, 200, 201, 202, 300, 301, 500, 600 and 601, with
  // their arguments last first (as DISPPARAMS stores them). They do nothing here.
  virtual void OnEvent100(EngineEventValue, EngineEventValue, EngineEventValue, EngineEventValue,
                          EngineEventValue, bool) {}
  virtual void OnEvent200(EngineEventValue) {}
  virtual void OnEvent201(EngineEventValue, EngineEventValue, EngineEventValue, EngineEventValue,
                          EngineEventValue, EngineEventValue, EngineEventValue) {}
  virtual void OnEvent202(EngineEventValue, EngineEventValue) {}
  virtual void OnEvent300(EngineEventValue) {}
  virtual void OnEvent301(EngineEventValue, EngineEventValue, EngineEventValue) {}
  virtual void OnEvent500(EngineEventValue) {}
  virtual void OnEvent600(EngineEventValue) {}
  virtual void OnEvent601(EngineEventValue) {}
};

// The sink advised on the engine: reference-counted, reporting to its owner (not counted).
class CWEXEngClient::CWEXEngEvent final : public win::IDispatch {
 public:
  explicit CWEXEngEvent(CWEXEngClient* owner) : owner_(owner) {}
  win::HRESULT QueryInterface(win::REFIID iid, void** out) override;
  win::ULONG AddRef() override;
  win::ULONG Release() override;
  win::HRESULT GetTypeInfoCount(win::UINT* count) override;
  win::HRESULT GetTypeInfo(win::UINT, win::LCID, void** info) override;
  win::HRESULT GetIDsOfNames(win::REFIID, win::LPWSTR*, win::UINT, win::LCID, win::DISPID*) override;
  win::HRESULT Invoke(win::DISPID id, win::REFIID iid, win::LCID locale, win::WORD flags,
                      win::DISPPARAMS* params, win::VARIANT* result, void* exception_info,
                      win::UINT* arg_error) override;

 private:
  ~CWEXEngEvent() = default;
  std::atomic<win::ULONG> references_{1};
  CWEXEngClient* owner_;
};

// The engine's event table: which owner handler each dispatch id calls, and when.
template <class T>
class CWEXEngEventInvokeImplT {
 public:
  // Always 0; an unknown id, missing params or too few or wrongly typed arguments call nothing.
  static win::HRESULT Dispatch(win::DISPPARAMS* params, win::DISPID id, T* owner);
};

// The value word of an argument.
EngineEventValue EventValue(const win::VARIANT& v);

template <class T>
win::HRESULT CWEXEngEventInvokeImplT<T>::Dispatch(win::DISPPARAMS* params, win::DISPID id, T* owner) {
  if (params == nullptr || owner == nullptr || params->rgvarg == nullptr) return 0;
  const win::VARIANT* a = params->rgvarg;
  const win::UINT n = params->cArgs;
  auto v = [a](int i) { return EventValue(a[i]); };
  auto text_or_empty = [a](int i) { return a[i].vt == win::VT_BSTR || a[i].vt == win::VT_EMPTY; };
  switch (id) {
    case 100:
      if (n >= 6 && a[1].vt == win::VT_BSTR) owner->OnEvent100(v(0), v(1), v(2), v(3), v(4), v(5) != 0);
      break;
    case 200:
      if (n >= 1) owner->OnEvent200(v(0));
      break;
    case 201:
      if (n >= 7 && text_or_empty(1) && text_or_empty(2)) owner->OnEvent201(v(0), v(1), v(2), v(3), v(4), v(5), v(6));
      break;
    case 202:
      if (n >= 2) owner->OnEvent202(v(0), v(1));
      break;
    case 300:
      if (n >= 1) owner->OnEvent300(v(0));
      break;
    case 301:
      if (n >= 3) owner->OnEvent301(v(0), v(1), v(2));
      break;
    case 500:
      if (n >= 1) owner->OnEvent500(v(0));
      break;
    case 600:
      if (n >= 1) owner->OnEvent600(v(0));
      break;
    case 601:
      if (n >= 1) owner->OnEvent601(v(0));
      break;
    default: break;
  }
  return 0;
}
