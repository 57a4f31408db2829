// The class factory of an in-process COM server stand-in: what its DllGetClassObject hands out.
// It counts itself among the server's live objects, so DllCanUnloadNow answers S_FALSE while a
// caller holds it.
#pragma once

#include <atomic>

#include "platform/libs/com_server/counted.h"
#include "platform/win/com.h"

namespace com_server {

// Gives `object` to the caller as `iid` through `out` and drops the maker's reference, so that a
// refused interface frees the new object.
template <class T>
win::HRESULT HandOut(T* object, win::REFIID iid, void** out) {
  const win::HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

template <std::atomic<int>& Live>
class ClassFactory final : public Counted<win::IClassFactory, Live> {
 public:
  // Makes the server's object and hands it out as `iid` (HandOut); may refuse with a failure.
  // `out` is checked and cleared, and aggregation refused, before it is called.
  using Create = win::HRESULT (*)(win::REFIID iid, void** out);

  explicit ClassFactory(Create create) : create_(create) {}

  win::HRESULT QueryInterface(win::REFIID iid, void** out) override {
    if (out == nullptr) return win::E_POINTER;
    if (iid == win::IID_IUnknown || iid == win::IID_IClassFactory) {
      this->AddRef();
      *out = static_cast<win::IClassFactory*>(this);
      return win::S_OK;
    }
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  win::HRESULT CreateInstance(win::IUnknown* outer, win::REFIID iid, void** out) override {
    if (out == nullptr) return win::E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return win::CLASS_E_NOAGGREGATION;
    return create_(iid, out);
  }
  win::HRESULT LockServer(win::BOOL) override { return win::S_OK; }

 private:
  Create create_;
};

}  // namespace com_server
