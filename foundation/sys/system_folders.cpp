#include "foundation/sys/system_folders.h"

#include <array>
#include <memory>

#include "foundation/match/windows_version.h"
#include "foundation/text/ascii_case.h"
#include "platform/win/files.h"
#include "platform/win/known_folders.h"
#include "platform/win/registry.h"

namespace {

// More folders than this were never looked at by the callers.
constexpr std::size_t kMaxProfileFolders = 20;

std::u16string ReadOtherAntivirusFolder() {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\antivirus", 0, win::KEY_READ, &key) !=
      win::ERROR_SUCCESS) {
    return {};
  }
  std::array<char16_t, win::MAX_PATH + 1> folder{};
  win::DWORD type = 0;
  win::DWORD size = win::MAX_PATH * sizeof(char16_t);
  const bool ok = win::RegQueryValueExW(key, u"ProgramPath", nullptr, &type, reinterpret_cast<win::BYTE*>(folder.data()),
                                        &size) == win::ERROR_SUCCESS &&
                  type == win::REG_SZ;
  win::RegCloseKey(key);
  return ok ? std::u16string(folder.data()) : std::u16string();
}

std::unique_ptr<OtherAntivirusFolder>& ProcessFolder() {
  static std::unique_ptr<OtherAntivirusFolder> folder = std::make_unique<OtherAntivirusFolder>();
  return folder;
}

}  // namespace

int ListUserProfileFolders(std::vector<std::u16string>* folders) {
  if (folders == nullptr) return 0;
  const int code = GetWindowsVersionCode();
  std::u16string profiles;
  if (code == 2 || code == 3) {
    profiles = u"Documents and Settings\\";
  } else if (code >= 4 && code <= 8) {
    profiles = u"Users\\";
  } else {
    return 0;
  }
  std::array<char16_t, win::MAX_PATH> windows{};
  const win::UINT n = win::GetWindowsDirectoryW(windows.data(), win::MAX_PATH);
  if (n < 3 || n >= win::MAX_PATH || windows[2] != u'\\') return 0;
  const std::u16string folder = std::u16string(windows.data(), 3) + profiles;
  if (folder.size() >= 259) return 0;

  win::WIN32_FIND_DATAW entry{};
  const win::HANDLE find = win::FindFirstFileW((folder + u"*").c_str(), &entry);
  if (find == win::INVALID_HANDLE_VALUE) return 0;
  std::size_t listed = 0;
  do {
    const std::u16string name(entry.cFileName);
    if (entry.dwFileAttributes != win::FILE_ATTRIBUTE_DIRECTORY || name == u"." || name == u"..") continue;
    folders->push_back(folder + name);
    ++listed;
  } while (listed < kMaxProfileFolders && win::FindNextFileW(find, &entry));
  win::FindClose(find);
  return listed > 0 ? 1 : 0;
}

bool OtherAntivirusFolder::Contains(const std::u16string& path) {
  std::call_once(once_, [this] { folder_ = ReadOtherAntivirusFolder(); });
  if (folder_.empty() || !KVStringUtils::AsciiStartsWithNoCase(path, folder_)) return false;
  return folder_.back() == u'\\' || path.size() == folder_.size() || path[folder_.size()] == u'\\';
}

bool IsInOtherAntivirusFolder(const std::u16string& path) { return ProcessFolder()->Contains(path); }

void ForgetOtherAntivirusFolder() { ProcessFolder() = std::make_unique<OtherAntivirusFolder>(); }
