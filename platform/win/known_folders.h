// The machine's known folders through their Win32 and shell calls: the Windows and system
// folders, SHGetFolderPathW / SHGetSpecialFolderPathW by CSIDL, and the product's own folders.
#pragma once

#include <string>

#include "platform/win/file_system.h"
#include "platform/win/types.h"

namespace win {

struct HWND__;
using HWND = HWND__*;

// CSIDL values the shell calls answer. The WOW64 view of a 32-bit process holds: on 64-bit
// Windows CSIDL_PROGRAM_FILES is "C:\Program Files (x86)" and CSIDL_SYSTEMX86 SysWOW64.
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PROGRAMS = 0x0002;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_STARTUP = 0x0007;
constexpr int CSIDL_STARTMENU = 0x000b;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_FONTS = 0x0014;
constexpr int CSIDL_COMMON_STARTMENU = 0x0016;
constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
constexpr int CSIDL_COMMON_STARTUP = 0x0018;
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_WINDOWS = 0x0024;
constexpr int CSIDL_SYSTEM = 0x0025;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_PROFILE = 0x0028;
constexpr int CSIDL_SYSTEMX86 = 0x0029;
constexpr int CSIDL_PROGRAM_FILESX86 = 0x002a;
constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002b;
constexpr int CSIDL_PROGRAM_FILES_COMMONX86 = 0x002c;
constexpr int CSIDL_COMMON_DOCUMENTS = 0x002e;
constexpr int CSIDL_FLAG_DONT_VERIFY = 0x4000;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FLAG_MASK = 0xFF00;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// The Windows folder ("C:\Windows"). Returns the length copied, or the size needed (with the
// terminator) when `size` is too small; 0 with the last error when the folder cannot be read.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
// The same folder: the machine has no per-session Windows folders.
UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size);
// "C:\Windows\system32" (what file-system redirection then applies to).
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
// "C:\Windows\SysWOW64" on 64-bit Windows; on 32-bit Windows 0 with ERROR_CALL_NOT_IMPLEMENTED.
UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size);

// The CSIDL's folder into `path` (MAX_PATH units). S_OK; E_INVALIDARG for a CSIDL the machine
// does not know or a null `path`; E_FAIL when the folder does not exist, unless the CSIDL carries
// CSIDL_FLAG_CREATE (the folder is created) or CSIDL_FLAG_DONT_VERIFY. `owner`, `token` and
// `flags` (current or default path: the same here) are not read.
HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path);
// TRUE when SHGetFolderPathW succeeds (with CSIDL_FLAG_CREATE when `create`).
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create);

// For the stand-ins of the maker's libraries: the product's program folder (profile
// "program_folder", with a trailing backslash), the host program's path (profile "host_program")
// and any known folder; empty when the file system cannot answer.
std::u16string ProductProgramFolder();
std::u16string HostProgramPath();
std::u16string KnownFolderPath(KnownFolder folder);

}  // namespace win
