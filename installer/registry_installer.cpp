#include "installer/registry_installer.h"

#include "installer/installer_paths.h"
#include "installer/log_text.h"
#include "installer/system_error.h"
#include "platform/win/registry.h"
#include "platform/win/shell_path.h"

namespace gantry {
namespace {

constexpr char16_t kRunKey[] = u"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";
constexpr char16_t kProductKey[] = u"Software\\Kelmory\\Varnholt\\";
constexpr char16_t kUninstallKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt\\";

std::u16string FailureLine(const std::u16string& message, const std::u16string& key, const std::u16string& value,
                           const std::u16string& data) {
  return FormatText(u"Write Registry Failed: %s\r\n\tKeyPath:%s\r\n\tValueName:%s\r\n\tValue:%s\r\n", message.c_str(),
                    key.c_str(), value.c_str(), data.c_str());
}

}  // namespace

RegistryInstaller& RegistryInstaller::GetInstance() {
  static RegistryInstaller instance;
  return instance;
}

void RegistryInstaller::WriteValues() {
  const std::u16string& exe = InstallerPaths::Instance().ExecutableFolder();
  char16_t startup[win::MAX_PATH] = {};
  win::PathCombineW(startup, exe.c_str(), u"orvstartup.exe");
  char16_t parent[win::MAX_PATH] = {};
  exe.copy(parent, win::MAX_PATH - 1);
  win::PathRemoveFileSpecW(parent);
  char16_t uninstall[win::MAX_PATH] = {};
  win::PathCombineW(uninstall, exe.c_str(), u"Uninstall.exe");

  WriteStringValue(kRunKey, u"Varnholt-Tray", FormatText(u"\"%s\" -noui", startup));
  WriteStringValue(kProductKey, u"InstallDir", parent);
  WriteStringValue(kProductKey, u"Version", win::PathFindFileNameW(exe.c_str()));
  WriteStringValue(kUninstallKey, u"DisplayName", std::u16string(u"Varnholt") + u" (Remove Only)");
  WriteStringValue(kUninstallKey, u"UninstallString", uninstall);
}

bool RegistryInstaller::WriteStringValue(const std::u16string& key, const std::u16string& value,
                                         const std::u16string& data) {
  win::HKEY handle = nullptr;
  win::LSTATUS r = win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                                        win::KEY_READ | win::KEY_WRITE, nullptr, &handle, nullptr);
  if (r != win::ERROR_SUCCESS) {
    LogText(kTagRegistry, FailureLine(FormatSystemError(r), key, value, data));
    return false;
  }
  r = win::RegSetValueExW(handle, value.c_str(), 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(data.c_str()),
                          static_cast<win::DWORD>((data.size() + 1) * 2));
  win::RegCloseKey(handle);
  if (r != win::ERROR_SUCCESS) {
    const std::u16string message = FormatSystemError(r);
    LogText(kTagRegistry, FailureLine(message, key, value, data));
    LogText(kTagRegistry, FormatText(u"CRegKey.SetStringValue(%s, %s) failed with error code:[%d], message: %s",
                                     value.c_str(), data.c_str(), r, message.c_str()));
    return false;
  }
  LogText(kTagRegistry, FormatText(u"Write Registry Successed:\r\n\tKeyPath:%s\r\n\tValueName:%s\r\n\tValue:%s\r\n",
                                   key.c_str(), value.c_str(), data.c_str()));
  return true;
}

}  // namespace gantry
