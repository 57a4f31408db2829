// Test helpers of the logger tests: a machine whose host executable lies in
// C:\Program Files\Varnholt\bin, the two log switches, and the log file's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/win/current_process.h"
#include "platform/win/files.h"
#include "platform/win/machine.h"
#include "platform/win/registry.h"

namespace log_testing {

inline constexpr char16_t kExe[] = u"C:\\Program Files\\Varnholt\\bin\\bulwark-host.exe";
inline constexpr char16_t kLog[] = u"C:\\Program Files\\Varnholt\\KVHipsLog.txt";

inline void SetSwitch(const char16_t* name, std::uint32_t value) {
  win::HKEY key = nullptr;
  win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"Software\\Kelmory\\Varnholt\\", 0, nullptr, 0, win::KEY_ALL_ACCESS,
                       nullptr, &key, nullptr);
  win::RegSetValueExW(key, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value), sizeof(value));
  win::RegCloseKey(key);
}

inline std::filesystem::path HostFile(const char16_t* path) { return win::HostPathOf(path).value_or("missing"); }

// The log file as UTF-16LE text; empty when it is missing.
inline std::u16string ReadLogText() {
  const win::HANDLE f = win::CreateFileW(kLog, win::GENERIC_READ,
                                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                                         nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == win::INVALID_HANDLE_VALUE) return {};
  std::u16string text;
  char16_t buffer[4096];
  win::DWORD read = 0;
  while (win::ReadFile(f, buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read / 2);
  win::CloseHandle(f);
  return text;
}

// A blank machine playing the host executable, with its folders made.
class LogMachine {
 public:
  LogMachine() : played_(*machine, win::PlayedProcess{machine->settings().current_process_id, kExe}) {
    win::CreateDirectoryW(u"C:\\Program Files", nullptr);
    win::CreateDirectoryW(u"C:\\Program Files\\Varnholt", nullptr);
    win::CreateDirectoryW(u"C:\\Program Files\\Varnholt\\bin", nullptr);
  }

  win::ScopedMachine machine;

 private:
  win::ScopedCurrentProcess played_;
};

}  // namespace log_testing
