#include "installer/driver_installer.h"

#include "installer/installer_paths.h"
#include "installer/log_text.h"
#include "installer/system_error.h"
#include "platform/win/last_error.h"
#include "platform/win/registry.h"
#include "platform/win/services.h"

namespace gantry {
namespace {

std::u16string ServiceKey(const DriverServiceRecord& row) {
  return FormatText(u"SYSTEM\\CurrentControlSet\\Services\\%s", row.name.c_str());
}

const char16_t* DependenciesOf(const DriverServiceRecord& row) {
  return row.dependencies ? row.dependencies->c_str() : nullptr;
}

// Texts under service keys are their characters times 2 bytes, without a terminator: the
// drivers read them so.
win::LSTATUS SetServiceText(const DriverServiceRecord& row, const char16_t* value, win::DWORD type,
                            const std::u16string& text) {
  return win::SHSetValueW(win::HKEY_LOCAL_MACHINE, ServiceKey(row).c_str(), value, type, text.data(),
                          static_cast<win::DWORD>(text.size() * 2));
}

void WriteInstallFolder(const DriverServiceRecord& row, std::u16string* text) {
  if (row.install_folder.empty()) return;
  const win::LSTATUS r = SetServiceText(row, u"InstallDir", win::REG_SZ, row.install_folder);
  *text += r == win::ERROR_SUCCESS
               ? std::u16string(u"\tSet InstallDir value Successed\r\n")
               : FormatText(u"\tSet InstallDir value Failed : %s\r\n", FormatSystemError(r).c_str());
}

// 1073: the service exists and takes the row's configuration.
void Reconfigure(win::SC_HANDLE manager, const DriverServiceRecord& row, win::SC_HANDLE* service,
                 std::u16string* text) {
  *text += u"\tTry to reconfigure service...\r\n";
  *service = win::OpenServiceW(manager, row.name.c_str(), row.desired_access);
  if (!*service) {
    *text += FormatText(u"\tOpenService Failed: %s\r\n", FormatSystemError(win::GetLastError()).c_str());
    return;
  }
  if (win::ChangeServiceConfigW(*service, row.service_type, row.start_type, row.error_control,
                                row.image_path.c_str(), row.load_order_group.c_str(), nullptr,
                                DependenciesOf(row), nullptr, nullptr, row.display_name.c_str())) {
    *text += u"\tChangeServiceConfig Successed\r\n";
    WriteInstallFolder(row, text);
  } else {
    *text += FormatText(u"\tChangeServiceConfig Failed: %s\r\n", FormatSystemError(win::GetLastError()).c_str());
  }
}

// 1072: the service is marked for deletion; its registry values are set back so that the next
// boot keeps it with the row's image and start type.
void Repair(const DriverServiceRecord& row, std::u16string* text) {
  *text += u"\tService already marked as deleted, try to repaire it...\r\n";
  win::LSTATUS r = win::SHDeleteValueW(win::HKEY_LOCAL_MACHINE, ServiceKey(row).c_str(), u"DeleteFlag");
  if (r != win::ERROR_SUCCESS) {
    *text += FormatText(u"\tDelete DeleteFlag Failed: %s\r\n", FormatSystemError(r).c_str());
    return;
  }
  *text += u"\tDelete DeleteFlag Successed\r\n";
  r = SetServiceText(row, u"ImagePath", win::REG_EXPAND_SZ, FormatText(u"\\??\\%s", row.image_path.c_str()));
  if (r != win::ERROR_SUCCESS) {
    *text += FormatText(u"\tSet ImagePath Failed: %s\r\n", FormatSystemError(r).c_str());
    return;
  }
  const win::DWORD start = row.start_type;
  r = win::SHSetValueW(win::HKEY_LOCAL_MACHINE, ServiceKey(row).c_str(), u"Start", win::REG_DWORD, &start, 4);
  if (r != win::ERROR_SUCCESS) {
    *text += FormatText(u"\tSet Start Failed: %s\r\n", FormatSystemError(r).c_str());
    return;
  }
  WriteInstallFolder(row, text);
}

}  // namespace

DriverInstaller& DriverInstaller::GetInstance() {
  static DriverInstaller instance;
  return instance;
}

void DriverInstaller::InstallDrivers() {
  LogText(kTagDrivers, u"++++++++++++Begin to install drivers++++++++++++");
  if (InstallerPaths::Instance().Wow64()) {
    ProcessTable64(true);
  } else {
    ProcessTable32(true);
  }
}

void DriverInstaller::UninstallDrivers() {
  if (InstallerPaths::Instance().Wow64()) {
    ProcessTable64(false);
  } else {
    ProcessTable32(false);
  }
}

void DriverInstaller::ProcessTable32(bool install) {
  InstallerPaths& paths = InstallerPaths::Instance();
  ProcessTable(DriverTable32(paths.ExecutableFolder(), paths.DriversFolder()), install);
}

void DriverInstaller::ProcessTable64(bool install) {
  InstallerPaths& paths = InstallerPaths::Instance();
  ProcessTable(DriverTable64(paths.ExecutableFolder(), paths.DriversFolder()), install);
}

void DriverInstaller::ProcessTable(const std::vector<DriverServiceRecord>& rows, bool install) {
  for (const DriverServiceRecord& row : rows) {
    if (install) {
      InstallService(row);
    } else {
      UninstallService(row);
    }
  }
}

void DriverInstaller::InstallService(const DriverServiceRecord& row) {
  std::u16string text = FormatText(u"========= Install service: %s =========\r\n", row.name.c_str());
  win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    text += FormatText(u"\tOpenSCManager Failed: %s", FormatSystemError(win::GetLastError()).c_str());
    LogText(kTagDrivers, text);
    return;
  }
  win::SC_HANDLE service = win::CreateServiceW(
      manager, row.name.c_str(), row.display_name.c_str(), row.desired_access, row.service_type, row.start_type,
      row.error_control, row.image_path.c_str(), row.load_order_group.c_str(), nullptr, DependenciesOf(row),
      nullptr, nullptr);
  if (service) {
    text += u"\tCreateService OK!";
    WriteInstallFolder(row, &text);
    text += win::StartServiceW(service, 0, nullptr)
                ? std::u16string(u"\tStartService OK!\r\n")
                : FormatText(u"\tStartService Failed: %s\r\n", FormatSystemError(win::GetLastError()).c_str());
  } else {
    const win::DWORD error = win::GetLastError();
    text += FormatText(u"\tCreateService Failed: %s\r\n", FormatSystemError(error).c_str());
    if (error == win::ERROR_SERVICE_EXISTS) {
      Reconfigure(manager, row, &service, &text);
    } else if (error == win::ERROR_SERVICE_MARKED_FOR_DELETE) {
      Repair(row, &text);
    }
  }
  if (service) win::CloseServiceHandle(service);
  win::CloseServiceHandle(manager);
  LogText(kTagDrivers, text);
}

void DriverInstaller::UninstallService(const DriverServiceRecord& row) {
  LogText(kTagDrivers, FormatText(u"===== UnInstall service: %s =====", row.name.c_str()));
  win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    const win::DWORD error = win::GetLastError();
    LogText(kTagDrivers, FormatText(u"OpenSCManager failed with error code:[%d], message: %s", error,
                                    FormatSystemError(error).c_str()));
    return;
  }
  win::SC_HANDLE service = win::OpenServiceW(manager, row.name.c_str(), row.desired_access);
  if (!service) {
    const win::DWORD error = win::GetLastError();
    LogText(kTagDrivers, FormatText(u"OpenService failed with error code:[%d], message: %s", error,
                                    FormatSystemError(error).c_str()));
    win::CloseServiceHandle(manager);
    return;
  }
  LogText(kTagDrivers, u"OpenService OK!");
  win::SERVICE_STATUS status{};
  LogText(kTagDrivers, win::ControlService(service, win::SERVICE_CONTROL_STOP, &status) ? u"ControlService STOP OK!"
                                                                                       : u"ControlService STOP Failed!");
  const bool disabled = win::ChangeServiceConfigW(service, row.service_type, win::SERVICE_DISABLED, row.error_control,
                                                  row.image_path.c_str(), row.load_order_group.c_str(), nullptr,
                                                  DependenciesOf(row), nullptr, nullptr, row.display_name.c_str());
  LogText(kTagDrivers, disabled ? u"Disable service OK!" : u"Disable service Failed!");
  win::CloseServiceHandle(service);
  win::CloseServiceHandle(manager);
}

}  // namespace gantry
