#include "installer/install_checks.h"

#include <algorithm>
#include <cstring>

#include "installer/installer_paths.h"
#include "installer/log_text.h"
#include "platform/libs/tessel/ver_sign.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/modules.h"
#include "platform/win/path_text.h"
#include "platform/win/process_memory.h"
#include "platform/win/processes.h"
#include "platform/win/registry.h"
#include "platform/win/shell_path.h"
#include "platform/win/threads.h"

namespace gantry {
namespace {

// The most "ImagePath" may hold here: 260 characters.
constexpr win::DWORD kImagePathBytes = 520;

bool SameFolder(const std::u16string& a, const std::u16string& b) {
  return win::path_text::Upper(a) == win::path_text::Upper(b);
}

// The main-module path of the parent process; false (with the line that says why, unless
// `quiet`) when it cannot be read.
bool ParentImagePath(bool quiet, std::u16string* path) {
  const win::DWORD parent = InstallerPaths::Instance().ParentProcessId();
  if (parent == 0) {
    if (!quiet) LogText(kTagGantry, FormatText(u"Get parent process id failed [%d].", win::GetLastError()));
    return false;
  }
  win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, win::FALSE, parent);
  if (!process) {
    if (!quiet) LogText(kTagGantry, FormatText(u"OpenProcess failed [%d].", win::GetLastError()));
    return false;
  }
  char16_t buffer[win::MAX_PATH] = {};
  const win::DWORD n = win::GetModuleFileNameExW(process, nullptr, buffer, win::MAX_PATH);
  const win::DWORD error = win::GetLastError();
  win::CloseHandle(process);
  if (n == 0) {
    if (!quiet) LogText(kTagGantry, FormatText(u"GetModuleFileNameEx failed [%d].", error));
    return false;
  }
  *path = buffer;
  return true;
}

bool SignedByTheMaker(const char16_t* path) {
  return KVVerSign::VerifyChattraFileSignT(path) != 0 || KVVerSign::VerifyKelmoryFileSignT(path) != 0;
}

}  // namespace

bool GetInstallFolder(std::u16string* folder) {
  folder->clear();
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\ORVRTP", 0, win::KEY_READ,
                         &key) != win::ERROR_SUCCESS) {
    return false;
  }
  // One unit more than the value may fill, so that a value of the full 520 bytes without a
  // terminator still ends inside the buffer.
  char16_t buffer[kImagePathBytes / 2 + 1] = {};
  win::DWORD size = kImagePathBytes;
  win::DWORD type = 0;
  const win::LSTATUS read =
      win::RegQueryValueExW(key, u"ImagePath", nullptr, &type, reinterpret_cast<win::BYTE*>(buffer), &size);
  win::RegCloseKey(key);
  if (read != win::ERROR_SUCCESS) return false;
  std::u16string text(buffer, std::min<win::DWORD>(size, kImagePathBytes) / 2);
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  text.erase(std::remove(text.begin(), text.end(), u'"'), text.end());
  char16_t path[kImagePathBytes / 2 + 1] = {};
  std::copy(text.begin(), text.end(), path);
  win::PathRemoveFileSpecW(path);
  *folder = path;
  return true;
}

win::DWORD GetParentProcessId() {
  win::HANDLE snapshot = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0);
  if (snapshot == win::INVALID_HANDLE_VALUE) return 0;
  const win::DWORD self = win::GetCurrentProcessId();
  win::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  win::DWORD parent = 0;
  for (win::BOOL more = win::Process32FirstW(snapshot, &entry); more; more = win::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  win::CloseHandle(snapshot);
  return parent;
}

bool VerifySelfImagePath() {
  const std::u16string& self = InstallerPaths::Instance().ExecutableFolder();
  std::u16string install;
  GetInstallFolder(&install);  // an unreadable value compares as an empty folder
  LogText(kTagGantry, FormatText(u"Install Path [%s].", install.c_str()));
  LogText(kTagGantry, FormatText(u"Self Process Path [%s].", self.c_str()));
  return SameFolder(install, self);
}

bool VerifyParentProcessImagePath() {
  LogText(kTagGantry, u"Enter VerifyParentProcessImagePath");
  std::u16string parent;
  if (!ParentImagePath(false, &parent)) return false;
  char16_t folder[win::MAX_PATH] = {};
  std::copy(parent.begin(), parent.begin() + std::min<std::size_t>(parent.size(), win::MAX_PATH - 1), folder);
  win::PathRemoveFileSpecW(folder);
  std::u16string install;
  GetInstallFolder(&install);
  LogText(kTagGantry, FormatText(u"Install Path [%s].", install.c_str()));
  LogText(kTagGantry, FormatText(u"Parent Process Path [%s].", folder));
  return SameFolder(install, folder);
}

bool VerifyParentProcessSignature() {
  std::u16string parent;
  return ParentImagePath(true, &parent) && SignedByTheMaker(parent.c_str());
}

bool VerifySelfSignature() {
  char16_t self[win::MAX_PATH] = {};
  if (win::GetModuleFileNameW(nullptr, self, win::MAX_PATH) == 0) return false;
  return SignedByTheMaker(self);
}

}  // namespace gantry
