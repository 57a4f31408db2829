// The class factory of an in-process COM server stand-in: what its DllGetClassObject hands out.
// It counts itself among the server's live objects, so DllCanUnloadNow answers S_FALSE while a
// caller holds it.
#pragma once

#include <atomic>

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

class ClassFactory final : public win::IClassFactory {
 public:
  // Makes the server's object and hands it out as `iid` (HandOut); may refuse with a failure.
  // `out` is checked and cleared, and aggregation refused, before it is called.
  using Create = win::HRESULT (*)(win::REFIID iid, void** out);

  ClassFactory(std::atomic<int>& live, Create create) : live_(live), create_(create) { ++live_; }
  ~ClassFactory() { --live_; }
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  win::HRESULT QueryInterface(win::REFIID iid, void** out) override;
  win::ULONG AddRef() override { return ++references_; }
  win::ULONG Release() override;
  win::HRESULT CreateInstance(win::IUnknown* outer, win::REFIID iid, void** out) override;
  win::HRESULT LockServer(win::BOOL) override { return win::S_OK; }

 private:
  std::atomic<int>& live_;
  Create create_;
  std::atomic<win::ULONG> references_{1};
};

}  // namespace com_server
