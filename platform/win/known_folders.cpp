/*
 * Answers the Windows folder calls from one source, the current machine's file system, which turns
 * a KnownFolder into a path. The system-folder calls differ only in the folder they pass to
 * CopyFolder, which reports a failure through the last error. The shell call first maps a CSIDL to
 * a KnownFolder, can check that the folder exists or create it, and reports through its HRESULT. A
 * current machine must be set first, as CurrentMachine aborts without one.
 */
#include "platform/win/known_folders.h"

#include <algorithm>
#include <optional>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {
namespace {

UINT CopyFolder(KnownFolder folder, LPWSTR buffer, UINT size) {
  std::u16string path;
  if (DWORD e = CurrentMachine().files().GetKnownFolder(folder, &path)) {
    SetLastError(e);
    return 0;
  }
  // The two kinds of result differ by the terminator: "C:\Windows" has 10 units, so a size of 10
  // returns 11 and leaves the buffer untouched, while a size of 11 fills it and returns 10.
  if (!buffer || size < path.size() + 1) return static_cast<UINT>(path.size() + 1);
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  return static_cast<UINT>(path.size());
}

// Expects a CSIDL without its flag bits; with them no case would match and the caller would answer
// E_INVALIDARG.
std::optional<KnownFolder> FolderOf(int csidl, bool is_64bit) {
  switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return KnownFolder::kDesktop;
    case CSIDL_PROGRAMS: return KnownFolder::kPrograms;
    case CSIDL_PERSONAL: return KnownFolder::kDocuments;
    case CSIDL_STARTUP: return KnownFolder::kStartup;
    case CSIDL_STARTMENU: return KnownFolder::kStartMenu;
    case CSIDL_FONTS: return KnownFolder::kFonts;
    case CSIDL_COMMON_STARTMENU: return KnownFolder::kCommonStartMenu;
    case CSIDL_COMMON_PROGRAMS: return KnownFolder::kCommonPrograms;
    case CSIDL_COMMON_STARTUP: return KnownFolder::kCommonStartup;
    case CSIDL_COMMON_DESKTOPDIRECTORY: return KnownFolder::kCommonDesktop;
    case CSIDL_APPDATA: return KnownFolder::kAppData;
    case CSIDL_LOCAL_APPDATA: return KnownFolder::kLocalAppData;
    case CSIDL_COMMON_APPDATA: return KnownFolder::kProgramData;
    case CSIDL_WINDOWS: return KnownFolder::kWindows;
    case CSIDL_SYSTEM: return KnownFolder::kSystem;
    case CSIDL_SYSTEMX86: return is_64bit ? KnownFolder::kSystemWow64 : KnownFolder::kSystem;
    // The caller is a 32-bit process: its program files are the x86 ones.
    case CSIDL_PROGRAM_FILES:
    case CSIDL_PROGRAM_FILESX86: return KnownFolder::kProgramFilesX86;
    case CSIDL_PROGRAM_FILES_COMMON:
    case CSIDL_PROGRAM_FILES_COMMONX86: return KnownFolder::kCommonFilesX86;
    case CSIDL_PROFILE: return KnownFolder::kUserProfile;
    case CSIDL_COMMON_DOCUMENTS: return KnownFolder::kCommonDocuments;
    default: return std::nullopt;
  }
}

bool IsFolder(FileSystem& files, const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return files.GetAttributes(path, &data) == ERROR_SUCCESS && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates `path` and every missing folder above it.
bool CreateFolders(FileSystem& files, const std::u16string& path) {
  // Starting at 3 steps over a drive root such as "C:\". For "C:\a\b" the prefixes tried are
  // "C:\a" at i = 4 and the whole path at i = 6, where path[i] is not looked at.
  for (std::size_t i = 3; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != u'\\') continue;
    const std::u16string prefix = path.substr(0, i);
    if (IsFolder(files, prefix)) continue;
    if (files.CreateDirectory(prefix) != ERROR_SUCCESS) return false;
  }
  return IsFolder(files, path);
}

}  // namespace

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return CopyFolder(KnownFolder::kWindows, buffer, size); }
UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size) { return CopyFolder(KnownFolder::kWindows, buffer, size); }
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return CopyFolder(KnownFolder::kSystem, buffer, size); }
UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size) { return CopyFolder(KnownFolder::kSystemWow64, buffer, size); }

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  // Emptied before the steps that can fail, so a caller that ignores the result finds an empty
  // string and not stale text.
  path[0] = 0;
  Machine& m = CurrentMachine();
  // Only the look-up drops the flags; the checks below read them from `csidl`. For example 0x8007
  // is looked up as 0x0007, CSIDL_STARTUP, and still asks for creation.
  auto folder = FolderOf(csidl & ~CSIDL_FLAG_MASK, m.os().is_64bit);
  if (!folder) return E_INVALIDARG;
  FileSystem& files = m.files();
  std::u16string text;
  if (DWORD e = files.GetKnownFolder(*folder, &text)) return HRESULT_FROM_WIN32(e);
  // The caller's buffer holds MAX_PATH units with the terminator, so the longest path that fits
  // has MAX_PATH - 1.
  if (text.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  // CSIDL_FLAG_DONT_VERIFY wins over CSIDL_FLAG_CREATE: with both set nothing is checked and
  // nothing is created.
  if (!(csidl & CSIDL_FLAG_DONT_VERIFY) && !IsFolder(files, text)) {
    if (!(csidl & CSIDL_FLAG_CREATE) || !CreateFolders(files, text)) return E_FAIL;
  }
  std::copy(text.begin(), text.end(), path);
  path[text.size()] = 0;
  return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create) {
  return SHGetFolderPathW(owner, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, path) == S_OK
             ? TRUE
             : FALSE;
}

std::u16string KnownFolderPath(KnownFolder folder) {
  std::u16string path;
  // The error code is dropped, and unlike CopyFolder this does not store it as the last error.
  if (CurrentMachine().files().GetKnownFolder(folder, &path) != ERROR_SUCCESS) return {};
  return path;
}

std::u16string ProductProgramFolder() { return KnownFolderPath(KnownFolder::kProgramFolder); }
std::u16string HostProgramPath() { return KnownFolderPath(KnownFolder::kHostProgram); }

}  // namespace win
