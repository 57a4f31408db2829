// The interfaces that the engine library speaks with its in-process COM servers (the local
// antivirus engine and the system-repair scan provider): the parameter bag ICommonParam2 and
// the two exports every such server DLL has. The servers' stand-ins implement them.
#pragma once

#include "platform/win/com.h"

// What ICommonParam::EnumParams calls for each entry: operation 0 with the id and the value.
class ICommonParamCallback {
 public:
  virtual win::HRESULT OnParam(win::ULONG id, const win::VARIANT& value) = 0;  // 0

 protected:
  ~ICommonParamCallback() = default;
};

// A map from 32-bit ids to VARIANT values, handed to a server for the length of one call.
class ICommonParam : public win::IUnknown {
 public:
  // A copy of the stored value in *out (E_INVALIDARG for an absent id).
  virtual win::HRESULT GetParam(win::ULONG id, win::VARIANT* out) = 0;             // 3
  // Inserts or replaces a copy of the value (E_OUTOFMEMORY when the copy fails).
  virtual win::HRESULT SetParam(win::ULONG id, win::VARIANT value) = 0;            // 4
  // Calls the callback for every entry; 1 when a call answered a negative result.
  virtual win::HRESULT EnumParams(ICommonParamCallback* callback) = 0;             // 5

 protected:
  ~ICommonParam() = default;
};

class ICommonParam2 : public ICommonParam {
 public:
  // Inserts a copy only when the id is absent; S_OK either way.
  virtual win::HRESULT AddParam(win::ULONG id, win::VARIANT value) = 0;            // 6
  virtual ~ICommonParam2() = default;                                              // 7
};

// The exports of an in-process server DLL.
using DllGetClassObjectFn = win::HRESULT (*)(win::REFCLSID clsid, win::REFIID iid, void** out);
using DllCanUnloadNowFn = win::HRESULT (*)();
inline constexpr const char kDllGetClassObject[] = "DllGetClassObject";
inline constexpr const char kDllCanUnloadNow[] = "DllCanUnloadNow";
