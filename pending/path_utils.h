// Placeholder of the path and command-line utilities until they land. The answers are the
// plainest that keep the event objects right for ordinary input:
// - ExtractExistingPath finds nothing: the text itself is the path (result 0);
// - SplitProgramAndArguments gives the program part only, unnormalised: the text between a
//   leading double quote and the next one, or the whole command line;
// - IsInOtherAntivirusFolder reads the other product's "ProgramPath" once per process;
// - the regedit path and the redirection switch come straight from the machine.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/text/ascii_case.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"
#include "platform/win/wow64_redirection.h"

namespace pending {

inline int ExtractExistingPath(std::u16string* out, const std::u16string& text) {
  *out = text;
  return 0;
}

inline void SplitProgramAndArguments(const std::u16string& command_line, std::vector<std::u16string>* parts,
                                     char16_t /*separator*/) {
  if (command_line.empty()) return;
  if (command_line[0] == u'"') {
    const std::size_t close = command_line.find(u'"', 1);
    parts->push_back(command_line.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
  } else {
    parts->push_back(command_line);
  }
}

namespace detail {
// The other product's folder, read once per process as the real utility does.
struct OtherAntivirusFolder {
  std::mutex mu;
  std::atomic<bool> read{false};
  std::u16string folder;
};
inline OtherAntivirusFolder& OtherAntivirusFolderCache() {
  static OtherAntivirusFolder cache;
  return cache;
}
inline std::u16string ReadOtherAntivirusFolder() {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\antivirus", 0, win::KEY_READ, &key) !=
      win::ERROR_SUCCESS) {
    return {};
  }
  char16_t folder[win::MAX_PATH] = {};
  win::DWORD type = 0;
  win::DWORD size = sizeof(folder) - sizeof(char16_t);
  const bool ok = win::RegQueryValueExW(key, u"ProgramPath", nullptr, &type, reinterpret_cast<win::BYTE*>(folder),
                                        &size) == win::ERROR_SUCCESS &&
                  type == win::REG_SZ;
  win::RegCloseKey(key);
  return ok ? std::u16string(folder) : std::u16string();
}
}  // namespace detail

// True when `path` lies in the other antivirus product's folder ("ProgramPath" of
// HKLM\SOFTWARE\Corvanne\antivirus, read on the first call and kept for the process).
inline bool IsInOtherAntivirusFolder(const std::u16string& path) {
  detail::OtherAntivirusFolder& cache = detail::OtherAntivirusFolderCache();
  if (!cache.read.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(cache.mu);
    if (!cache.read.load(std::memory_order_relaxed)) {
      cache.folder = detail::ReadOtherAntivirusFolder();
      cache.read.store(true, std::memory_order_release);
    }
  }
  return !cache.folder.empty() && KVStringUtils::AsciiStartsWithNoCase(path, cache.folder);
}

// Test hook: forgets the folder read, so that the next call reads the current machine's value.
inline void ForgetOtherAntivirusFolder() {
  detail::OtherAntivirusFolder& cache = detail::OtherAntivirusFolderCache();
  std::lock_guard<std::mutex> hold(cache.mu);
  cache.folder.clear();
  cache.read.store(false, std::memory_order_release);
}

// The Windows folder followed by "\regedit.exe", against which the regedit rule compares.
inline std::u16string RegeditPath() {
  char16_t folder[win::MAX_PATH] = {};
  const win::UINT n = win::GetWindowsDirectoryW(folder, win::MAX_PATH);
  if (n == 0 || n >= win::MAX_PATH) return {};
  return std::u16string(folder) + u"\\regedit.exe";
}
inline bool DisableFsRedirection(void** saved) { return win::Wow64DisableWow64FsRedirection(saved) != 0; }
inline bool RevertFsRedirection(void* saved) { return win::Wow64RevertWow64FsRedirection(saved) != 0; }

}  // namespace pending
