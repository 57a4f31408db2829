#include "installer/installer_paths.h"

#include "installer/install_checks.h"
#include "platform/win/known_folders.h"
#include "platform/win/modules.h"
#include "platform/win/os_version.h"
#include "platform/win/shell_path.h"

namespace gantry {
namespace {

std::unique_ptr<InstallerPaths>& Slot() {
  static std::unique_ptr<InstallerPaths> instance;
  return instance;
}

using IsWow64ProcessFn = win::BOOL (*)(win::HANDLE, win::BOOL*);

}  // namespace

InstallerPaths& InstallerPaths::Instance() {
  if (!Slot()) Slot() = std::make_unique<InstallerPaths>();
  return *Slot();
}

void InstallerPaths::ResetInstance() { Slot() = std::make_unique<InstallerPaths>(); }

const std::u16string& InstallerPaths::ExecutableFolder() {
  if (!have_exe_) {
    char16_t path[win::MAX_PATH] = {};
    win::GetModuleFileNameW(nullptr, path, win::MAX_PATH);
    win::PathRemoveFileSpecW(path);
    exe_ = path;
    have_exe_ = true;
  }
  return exe_;
}

const std::u16string& InstallerPaths::DriversFolder() {
  if (!have_drivers_) {
    char16_t system[win::MAX_PATH] = {};
    win::GetSystemDirectoryW(system, win::MAX_PATH);
    char16_t drivers[win::MAX_PATH] = {};
    win::PathCombineW(drivers, system, u"Drivers");
    drivers_ = drivers;
    have_drivers_ = true;
  }
  return drivers_;
}

bool InstallerPaths::Wow64() {
  if (!have_wow64_) {
    win::BOOL flag = win::FALSE;
    win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32");
    auto is_wow64 = kernel32 ? reinterpret_cast<IsWow64ProcessFn>(win::GetProcAddress(kernel32, "IsWow64Process"))
                             : nullptr;
    if (is_wow64 && !is_wow64(win::GetCurrentProcess(), &flag)) flag = win::FALSE;
    wow64_ = flag != win::FALSE;
    have_wow64_ = true;
  }
  return wow64_;
}

win::DWORD InstallerPaths::ParentProcessId() {
  if (parent_ == 0) parent_ = GetParentProcessId();
  return parent_;
}

std::u16string InstallerPaths::ToolPath() {
  char16_t tool[win::MAX_PATH] = {};
  win::PathCombineW(tool, ExecutableFolder().c_str(), u"OrvRtp.exe");
  return tool;
}

}  // namespace gantry
