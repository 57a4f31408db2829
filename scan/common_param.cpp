#include "scan/common_param.h"

namespace {
constexpr std::size_t kInitialBuckets = 17;
}

CCommParamImplT::CCommParamImplT() { values_.reserve(kInitialBuckets); }

CCommParamImplT::~CCommParamImplT() {
  for (auto& [id, value] : values_) win::VariantClear(&value);
}

win::HRESULT CCommParamImplT::QueryInterface(win::REFIID, void** out) {
  if (out == nullptr) return win::E_POINTER;
  *out = nullptr;
  return win::E_NOINTERFACE;
}

win::HRESULT CCommParamImplT::GetParam(win::ULONG id, win::VARIANT* out) {
  if (out == nullptr) return win::E_POINTER;
  CAutoLock hold(lock_);
  auto it = values_.find(id);
  if (it == values_.end()) return win::E_INVALIDARG;
  return win::VariantCopy(out, &it->second);
}

win::HRESULT CCommParamImplT::SetParam(win::ULONG id, win::VARIANT value) {
  win::VARIANT copy;
  win::VariantInit(&copy);
  if (win::FAILED(win::VariantCopy(&copy, &value))) return win::E_OUTOFMEMORY;
  CAutoLock hold(lock_);
  auto [it, inserted] = values_.try_emplace(id, copy);
  if (!inserted) {
    win::VariantClear(&it->second);
    it->second = copy;
  }
  return win::S_OK;
}

win::HRESULT CCommParamImplT::AddParam(win::ULONG id, win::VARIANT value) {
  CAutoLock hold(lock_);
  if (values_.count(id) != 0) return win::S_OK;
  win::VARIANT copy;
  win::VariantInit(&copy);
  if (win::FAILED(win::VariantCopy(&copy, &value))) return win::E_OUTOFMEMORY;
  values_.emplace(id, copy);
  return win::S_OK;
}

win::HRESULT CCommParamImplT::EnumParams(ICommonParamCallback* callback) {
  if (callback == nullptr) return win::E_POINTER;
  CAutoLock hold(lock_);
  win::HRESULT last = win::S_OK;
  for (const auto& [id, value] : values_) {
    last = callback->OnParam(id, value);
    if (last < 0) return 1;
  }
  return last;
}

win::HRESULT SetUI4Param(ICommonParam* bag, win::ULONG id, win::ULONG value) {
  win::VARIANT v;
  win::VariantInit(&v);
  v.vt = win::VT_UI4;
  v.ulVal = value;
  return bag->SetParam(id, v);
}

win::HRESULT SetBstrParam(ICommonParam* bag, const std::u16string& text) {
  win::VARIANT v;
  win::VariantInit(&v);
  v.vt = win::VT_BSTR;
  v.bstrVal = win::SysAllocStringLen(text.data(), static_cast<win::UINT>(text.size()));
  if (v.bstrVal == nullptr) throw ComError{win::E_OUTOFMEMORY};
  const win::HRESULT hr = bag->SetParam(1, v);
  win::VariantClear(&v);
  return hr;
}
