// How the COM server stand-ins record a parameter bag they are handed: each entry's id with a
// short text of its value ("ui4:5", "i4:-1", "bstr:C:\x", "vtN" for other types).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/win/path_text.h"
#include "scan/com_interfaces.h"

namespace com_server {

using ParamBag = std::map<std::uint32_t, std::string>;

inline std::string DescribeVariant(const win::VARIANT& v) {
  switch (v.vt) {
    case win::VT_UI4: return "ui4:" + std::to_string(v.ulVal);
    case win::VT_I4: return "i4:" + std::to_string(v.lVal);
    case win::VT_BSTR:
      return "bstr:" + win::path_text::ProfileUtf8(std::u16string_view(v.bstrVal, win::SysStringLen(v.bstrVal)));
    default: return "vt" + std::to_string(v.vt);
  }
}

// Every entry of the bag, read through its enumeration; empty for a null bag.
inline ParamBag ReadParamBag(ICommonParam* params) {
  class Reader final : public ICommonParamCallback {
   public:
    win::HRESULT OnParam(win::ULONG id, const win::VARIANT& value) override {
      bag[id] = DescribeVariant(value);
      return win::S_OK;
    }
    ParamBag bag;
  } reader;
  if (params != nullptr) params->EnumParams(&reader);
  return reader.bag;
}

}  // namespace com_server
