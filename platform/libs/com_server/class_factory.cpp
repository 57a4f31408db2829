#include "platform/libs/com_server/class_factory.h"

namespace com_server {

win::HRESULT ClassFactory::QueryInterface(win::REFIID iid, void** out) {
  if (out == nullptr) return win::E_POINTER;
  if (iid == win::IID_IUnknown || iid == win::IID_IClassFactory) {
    AddRef();
    *out = this;
    return win::S_OK;
  }
  *out = nullptr;
  return win::E_NOINTERFACE;
}

win::ULONG ClassFactory::Release() {
  const win::ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

win::HRESULT ClassFactory::CreateInstance(win::IUnknown* outer, win::REFIID iid, void** out) {
  if (out == nullptr) return win::E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return win::CLASS_E_NOAGGREGATION;
  return create_(iid, out);
}

}  // namespace com_server
