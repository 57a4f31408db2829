// The file-monitor proxy of the sibling library "ROZUDodur.dll" and the system-kit switches of
// "ZUDirOraZiriv.dll", as the engine calls them: the exports' types and the proxy's interfaces
// (by slot). The stand-ins of both libraries implement them.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

// The object that "DllGetFileMonProxy" hands out. Its file-monitor control is reached by a
// dynamic cast to IFileMonControl, which the object also implements.
class IROZUDodur {
 public:
  virtual win::HRESULT Reserved0() = 0;  // 0

 protected:
  ~IROZUDodur() = default;
};

// The file-monitor control of the proxy object. The engine uses slots 2, 3 and 21 only; the
// others keep the slot order.
class IFileMonControl {
 public:
  virtual win::HRESULT Reserved0() = 0;                                                  // 0
  virtual win::HRESULT Reserved1() = 0;                                                  // 1
  // Opens the proxy's control of the monitor; the engine passes (0, 0).
  virtual win::HRESULT Connect(std::uint32_t flags, std::uint32_t reserved) = 0;          // 2
  // Releases the object: it must not be used afterwards.
  virtual std::uint32_t Release() = 0;                                                   // 3
  virtual win::HRESULT Reserved4() = 0;                                                  // 4
  virtual win::HRESULT Reserved5() = 0;                                                  // 5
  virtual win::HRESULT Reserved6() = 0;                                                  // 6
  virtual win::HRESULT Reserved7() = 0;                                                  // 7
  virtual win::HRESULT Reserved8() = 0;                                                  // 8
  virtual win::HRESULT Reserved9() = 0;                                                  // 9
  virtual win::HRESULT Reserved10() = 0;                                                 // 10
  virtual win::HRESULT Reserved11() = 0;                                                 // 11
  virtual win::HRESULT Reserved12() = 0;                                                 // 12
  virtual win::HRESULT Reserved13() = 0;                                                 // 13
  virtual win::HRESULT Reserved14() = 0;                                                 // 14
  virtual win::HRESULT Reserved15() = 0;                                                 // 15
  virtual win::HRESULT Reserved16() = 0;                                                 // 16
  virtual win::HRESULT Reserved17() = 0;                                                 // 17
  virtual win::HRESULT Reserved18() = 0;                                                 // 18
  virtual win::HRESULT Reserved19() = 0;                                                 // 19
  virtual win::HRESULT Reserved20() = 0;                                                 // 20
  // Switches the file monitor: kFileMonitorOn or kFileMonitorOff; the engine passes 0 second.
  virtual win::HRESULT SetMonitorState(std::uint32_t state, std::uint32_t reserved) = 0;  // 21

 protected:
  ~IFileMonControl() = default;
};

constexpr std::uint32_t kFileMonitorOn = 1;
constexpr std::uint32_t kFileMonitorOff = 2;

// "DllGetFileMonProxy" (interface id, may be null; out: the proxy object).
using DllGetFileMonProxyFn = win::HRESULT (*)(const win::GUID* iid, IROZUDodur** proxy);
// "RKFunctionEnable" and "RKOtherFunctionEnable" (value) → the library's result.
using SysKitExportFn = int (*)(int value);
