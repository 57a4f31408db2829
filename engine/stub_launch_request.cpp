#include "engine/stub_launch_request.h"

#include "platform/win/modules.h"
#include "platform/win/os_version.h"

namespace {

using IsWow64ProcessFn = win::BOOL (*)(win::HANDLE process, win::BOOL* wow64);

void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool ReadVersion(win::OSVERSIONINFOEXW* info) {
  *info = {};
  info->dwOSVersionInfoSize = sizeof *info;
  return win::GetVersionExW(info) != win::FALSE;
}

}  // namespace

std::vector<std::uint8_t> StubLaunchRequestOn(const std::u16string& app_folder, std::uint32_t create_process) {
  if (app_folder.empty()) return {};
  std::u16string path = u"\\??\\" + app_folder;
  if (path.back() != u'\\') path += u'\\';
  path += u"ORVStub.exe";
  const auto length = static_cast<std::uint32_t>(path.size());
  const std::uint32_t n = 2 * length + 26;
  std::vector<std::uint8_t> out(n, 0);
  PutU32(out, 0, n);
  PutU32(out, 4, 1);
  PutU32(out, 8, create_process);
  PutU32(out, 12, 0);
  PutU32(out, 16, 2 * length + 2);
  for (std::uint32_t i = 0; i < length; ++i) {
    out[20 + 2 * i] = static_cast<std::uint8_t>(path[i]);
    out[21 + 2 * i] = static_cast<std::uint8_t>(path[i] >> 8);
  }
  return out;
}

std::vector<std::uint8_t> StubLaunchRequestOff() {
  std::vector<std::uint8_t> out(24, 0);
  PutU32(out, 0, 24);
  return out;
}

bool StubLaunchNeedsCreateProcess() {
  win::OSVERSIONINFOEXW info;
  if (!ReadVersion(&info)) return true;
  return info.dwMajorVersion == 5 && info.dwMinorVersion == 1;
}

bool IsDesktopWindowsAbove2000() {
  win::OSVERSIONINFOEXW info;
  if (!ReadVersion(&info)) return false;
  if (info.dwMajorVersion < 5 || (info.dwMajorVersion == 5 && info.dwMinorVersion == 0)) return false;
  win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32.dll");
  auto is_wow64 = kernel32 ? reinterpret_cast<IsWow64ProcessFn>(win::GetProcAddress(kernel32, "IsWow64Process"))
                           : nullptr;
  win::BOOL wow64 = win::FALSE;
  if (is_wow64 && is_wow64(win::GetCurrentProcess(), &wow64) && wow64) return false;
  return true;
}
