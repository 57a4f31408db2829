// CCommParamImplT: the parameter bag that the engine library hands to its COM servers, always as
// an object on the caller's stack (AddRef and Release do nothing, QueryInterface answers no
// interface), so a server may use it only during the call that receives it.
#pragma once

#include <string>
#include <unordered_map>

#include "foundation/sync/lock.h"
#include "scan/com_interfaces.h"

class CCommParamImplT final : public ICommonParam2 {
 public:
  CCommParamImplT();
  ~CCommParamImplT() override;
  CCommParamImplT(const CCommParamImplT&) = delete;
  CCommParamImplT& operator=(const CCommParamImplT&) = delete;

  win::HRESULT QueryInterface(win::REFIID iid, void** out) override;
  win::ULONG AddRef() override { return 0; }
  win::ULONG Release() override { return 0; }
  win::HRESULT GetParam(win::ULONG id, win::VARIANT* out) override;
  win::HRESULT SetParam(win::ULONG id, win::VARIANT value) override;
  win::HRESULT EnumParams(ICommonParamCallback* callback) override;
  win::HRESULT AddParam(win::ULONG id, win::VARIANT value) override;

 private:
  std::unordered_map<win::ULONG, win::VARIANT> values_;
  CLock lock_;
};

// Raised by SetBstrParam when the text cannot be allocated.
struct ComError {
  win::HRESULT hr;
};

// Stores a VT_UI4 value through SetParam and returns its result.
win::HRESULT SetUI4Param(ICommonParam* bag, win::ULONG id, win::ULONG value);
// Stores the text as a VT_BSTR under id 1; throws ComError{E_OUTOFMEMORY} when the BSTR cannot be
// allocated. Returns SetParam's result.
win::HRESULT SetBstrParam(ICommonParam* bag, const std::u16string& text);
