#include "engine/driver_registry_switches.h"

#include "platform/win/registry.h"

namespace {

constexpr char16_t kRaVadIzeKey[] = u"System\\CurrentControlSet\\Services\\RaVadIze";
constexpr char16_t kSysMonX64Key[] = u"System\\CurrentControlSet\\Services\\ORVSysMonX64";
constexpr char16_t kDwsKey32[] = u"SYSTEM\\CurrentControlSet\\services\\ORVSysMon\\DWS";
constexpr char16_t kDwsKey64[] = u"SYSTEM\\CurrentControlSet\\services\\ORVSysMonX64\\DWS";
constexpr char16_t kRtpKey[] = u"System\\CurrentControlSet\\Services\\ORVRTP";

// "dws" and "thm": on clears a value that is there, off sets it to 1, creating the key.
int OnOffValue(const char16_t* name, const char16_t* key, int type) {
  if (type == 1) return WriteDriverDword(name, key, 0, false) ? 1 : 0;
  if (type == 2) return WriteDriverDword(name, key, 1, true) ? 1 : 0;
  return 0;
}

}  // namespace

bool WriteDriverDword(const char16_t* name, const char16_t* key, std::uint32_t value, bool create) {
  win::HKEY h = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key, 0, win::KEY_ALL_ACCESS, &h) != win::ERROR_SUCCESS) {
    if (!create) return true;
    if (win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &h,
                             nullptr) != win::ERROR_SUCCESS) {
      return false;
    }
  }
  bool ok = true;
  win::DWORD size = 0;
  const bool present = win::RegQueryValueExW(h, name, nullptr, nullptr, nullptr, &size) == win::ERROR_SUCCESS;
  if (present || create) {
    const win::DWORD v = value;
    ok = win::RegSetValueExW(h, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&v), sizeof v) ==
         win::ERROR_SUCCESS;
  }
  win::RegCloseKey(h);
  return ok;
}

int DriverRegistrySwitch(std::uint32_t id, int type, bool is_64bit_system) {
  const auto type_value = static_cast<std::uint32_t>(type);
  switch (id) {
    case 8701: return OnOffValue(u"dws", is_64bit_system ? kSysMonX64Key : kRaVadIzeKey, type);
    case 8702: return is_64bit_system ? 0 : OnOffValue(u"thm", kRaVadIzeKey, type);
    case 8703:
      return WriteDriverDword(u"DwsBak", is_64bit_system ? kDwsKey64 : kDwsKey32, type_value, true) ? 1 : 0;
    case 8704:
      return WriteDriverDword(u"ExpLim", is_64bit_system ? kDwsKey64 : kDwsKey32, type_value, true) ? 1 : 0;
    case 7014: {
      const std::uint32_t v = type == 1 && is_64bit_system ? 1 : 0;
      return WriteDriverDword(u"ZuDiroraZirivWOW64", kRtpKey, v, true) ? 1 : 0;
    }
    case 7015: return WriteDriverDword(u"PenetrateEnable", kRtpKey, type == 1 ? 1 : 0, true) ? 1 : 0;
    default: return 0;
  }
}
