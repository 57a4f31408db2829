#include "installer/file_installer.h"

#include <string>

#include "installer/installer_paths.h"
#include "installer/log_text.h"
#include "installer/system_error.h"
#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/modules.h"
#include "platform/win/shell_path.h"

namespace gantry {
namespace {

using DisableRedirectionFn = win::BOOL (*)(win::PVOID*);
using RevertRedirectionFn = win::BOOL (*)(win::PVOID);

std::u16string Combine(const std::u16string& folder, const char16_t* name) {
  char16_t path[win::MAX_PATH] = {};
  win::PathCombineW(path, folder.c_str(), name);
  return path;
}

}  // namespace

FileInstaller& FileInstaller::GetInstance() {
  static FileInstaller instance;
  return instance;
}

void FileInstaller::MoveMainExecutable() {
  const std::u16string& exe = InstallerPaths::Instance().ExecutableFolder();
  char16_t parent[win::MAX_PATH] = {};
  exe.copy(parent, win::MAX_PATH - 1);
  win::PathRemoveFileSpecW(parent);
  const std::u16string source = Combine(exe, u"Varnholt.exe");
  const std::u16string target = Combine(parent, u"Varnholt.exe");
  if (win::MoveFileExW(source.c_str(), target.c_str(), win::MOVEFILE_REPLACE_EXISTING)) {
    LogText(kTagFiles, FormatText(u"MoveFile Successed:\r\n\tSrc:%s\r\n\tDst:%s\r\n", source.c_str(), target.c_str()));
  } else {
    const std::u16string error = FormatSystemError(win::GetLastError());
    LogText(kTagFiles, FormatText(u"MoveFile Failed: %s\r\n\tSrc:%s\r\n\tDst:%s\r\n", error.c_str(), source.c_str(),
                                  target.c_str()));
  }
}

void FileInstaller::CopyDriverFiles() {
  if (!InstallerPaths::Instance().Wow64()) {
    CopyDriverFile(u"RaVadIze.sys");
    CopyDriverFile(u"Dravik.sys");
    return;
  }
  win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32.dll");
  auto disable = kernel32 ? reinterpret_cast<DisableRedirectionFn>(
                                win::GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"))
                          : nullptr;
  auto revert = kernel32 ? reinterpret_cast<RevertRedirectionFn>(
                               win::GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection"))
                         : nullptr;
  win::PVOID old = nullptr;
  if (disable) disable(&old);
  CopyDriverFile(u"DravikX64.sys");
  if (revert) revert(old);
}

void FileInstaller::CopyDriverFile(const char16_t* name) {
  InstallerPaths& paths = InstallerPaths::Instance();
  const std::u16string source = Combine(paths.ExecutableFolder(), name);
  const std::u16string target = Combine(paths.DriversFolder(), name);
  if (win::CopyFileW(source.c_str(), target.c_str(), win::FALSE)) {
    LogText(kTagFiles, FormatText(u"CopyFile Successed:\r\n\tSrc:%s\r\n\tDst:%s\r\n", source.c_str(), target.c_str()));
  } else {
    const std::u16string error = FormatSystemError(win::GetLastError());
    LogText(kTagFiles, FormatText(u"CopyFile Failed: %s\r\n\tSrc:%s\r\n\tDst:%s\r\n", error.c_str(), source.c_str(),
                                  target.c_str()));
  }
}

}  // namespace gantry
