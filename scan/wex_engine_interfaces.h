// The local antivirus engine "WEXEng.dll" as the engine library uses it: its class and interface
// ids, IWEXEngine (a dual interface: IDispatch first) and the ids of its parameter bags.
#pragma once

#include "platform/win/com.h"
#include "scan/com_interfaces.h"

inline constexpr char16_t kWexEngineFileName[] = u"WEXEng.dll";
// {A049D8CA-0239-4838-87C8-212179F63FBC}
inline constexpr win::CLSID CLSID_WEXEngine = {0xA049D8CA, 0x0239, 0x4838, {0x87, 0xC8, 0x21, 0x21, 0x79, 0xF6, 0x3F, 0xBC}};
// {4F459AB5-3A6B-4F97-9BCB-D8296C585820}
inline constexpr win::IID IID_IWEXEngine = {0x4F459AB5, 0x3A6B, 0x4F97, {0x9B, 0xCB, 0xD8, 0x29, 0x6C, 0x58, 0x58, 0x20}};
// {0334FAA0-2645-4AFC-9FD8-1C54D722F5FA}: the engine's event interface, a dispatch interface.
inline constexpr win::IID IID_IWEXEngineEvent = {0x0334FAA0, 0x2645, 0x4AFC, {0x9F, 0xD8, 0x1C, 0x54, 0xD7, 0x22, 0xF5, 0xFA}};

class IWEXEngine : public win::IDispatch {
 public:
  virtual win::HRESULT Init(ICommonParam* bag) = 0;  // 7
  virtual win::HRESULT UnInit() = 0;                 // 8
  virtual win::HRESULT Scan(ICommonParam* bag) = 0;  // 9

 protected:
  ~IWEXEngine() = default;
};

// Init bag: 0 scene id (VT_UI4), 9 kind (VT_UI4), 4 zero (VT_I4). Scan bag: 1 the paths joined
// with "|" (VT_BSTR), 0 the batch number (VT_UI4).
inline constexpr win::ULONG kParamSceneId = 0;
inline constexpr win::ULONG kParamKind = 9;
inline constexpr win::ULONG kParamReserved4 = 4;
inline constexpr win::ULONG kParamPaths = 1;
inline constexpr win::ULONG kParamBatch = 0;
