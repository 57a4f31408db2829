#include "engine/sys_kit_switch.h"

#include "engine/bulwark.h"
#include "engine/file_mon_proxy.h"
#include "platform/win/modules.h"

namespace {

constexpr std::uint32_t kSwitchOn = 1;
constexpr std::uint32_t kSwitchOff = 2;

// The system-kit switches and the delayed proxy exist only where the engine keeps the delay.
bool HasSysKit(const CBulwark* engine) { return engine->is_64bit_system_ || engine->is_windows8_; }

}  // namespace

int CallSysKitProxy(const char* export_name, int value) {
  win::HMODULE library = win::LoadLibraryW(u"ZUDirOraZiriv.dll");
  if (library == nullptr) return 0;
  auto function = reinterpret_cast<SysKitExportFn>(win::GetProcAddress(library, export_name));
  return function ? function(value) : 0;
}

int SwitchFileMonitorProxy(bool on) {
  win::HMODULE library = win::LoadLibraryW(u"ROZUDodur.dll");
  if (library == nullptr) return 0;
  auto get_proxy = reinterpret_cast<DllGetFileMonProxyFn>(win::GetProcAddress(library, "DllGetFileMonProxy"));
  if (get_proxy == nullptr) return 0;
  IROZUDodur* proxy = nullptr;
  get_proxy(nullptr, &proxy);
  IFileMonControl* control = proxy ? dynamic_cast<IFileMonControl*>(proxy) : nullptr;
  if (control == nullptr) return 0;
  int switched = 0;
  if (control->Connect(0, 0) >= 0 && control->SetMonitorState(on ? kFileMonitorOn : kFileMonitorOff, 0) >= 0) {
    switched = 1;
  }
  control->Release();
  return switched;
}

int SwitchSysKitOn(CBulwark* engine, std::uint32_t type) {
  if (!HasSysKit(engine)) return 0;
  DelayedMonitorSwitchState& delay = engine->delayed_switch_;
  if (type == kSwitchOn) {
    const int result = CallSysKitProxy("RKFunctionEnable", 1);
    CAutoLock lock(delay.lock);
    delay.requested_proxy_state = result != 0 ? 1 : 0;
    if (delay.delay_over) SwitchFileMonitorProxy(result != 0);
    return result;
  }
  if (type == kSwitchOff) {
    {
      CAutoLock lock(delay.lock);
      delay.requested_proxy_state = 0;
      if (delay.delay_over) SwitchFileMonitorProxy(false);
    }
    return CallSysKitProxy("RKFunctionEnable", 0);
  }
  return 0;
}

int SwitchSysKitOtherOn(CBulwark* engine, std::uint32_t type) {
  if (!HasSysKit(engine) || (type != kSwitchOn && type != kSwitchOff)) return 0;
  return CallSysKitProxy("RKOtherFunctionEnable", type == kSwitchOn ? 1 : 0);
}

int SwitchSysKitFunction(std::uintptr_t, std::uint32_t type) { return SwitchSysKitOn(CBulwark::Instance(), type); }

int SwitchSysKitOtherFunction(std::uintptr_t, std::uint32_t type) {
  return SwitchSysKitOtherOn(CBulwark::Instance(), type);
}
