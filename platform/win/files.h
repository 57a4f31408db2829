// The Win32 file calls of the simulated machine: CreateFileW and the handle calls, attributes,
// copy / move / delete, folders, FindFirstFileW, full paths and drives, acting on CurrentMachine().
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/win/file_system.h"
#include "platform/win/kernel.h"
#include "platform/win/sim_file_system.h"
#include "platform/win/types.h"

namespace win {

constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0, GetFileExMaxInfoLevel = 1 };

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

// Overlapped file I/O is not simulated: the calls that take one fail with
// ERROR_INVALID_PARAMETER when it is not null.

// Every call below behaves as its Windows namesake on the current machine's file system
// (Machine::files(), so a test's wrapper sees it) and sets the thread's last error on failure;
// null text arguments fail with ERROR_INVALID_PARAMETER. All are thread-safe.

// Opens or creates a file; see FileSystem::OpenFile for the errors. The handle is in the
// machine's handle table (CloseHandle closes it). On success the last error is
// ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found the file, else 0. "\\.\NAME" and
// "\\.\Global\NAME" open the device registered as NAME (RegisterDeviceOpener), else fail with
// ERROR_FILE_NOT_FOUND. `attributes` and `template_file` are not read.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags_and_attributes, HANDLE template_file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, DWORD* written, OVERLAPPED* overlapped);
// The low 32 bits of the new position (the high ones through `distance_high`), or
// INVALID_SET_FILE_POINTER with the last error; on success the last error is NO_ERROR, so a
// position whose low word is 0xFFFFFFFF can be told from a failure. Without `distance_high` the
// distance is a signed 32-bit value and a position beyond 32 bits fails with
// ERROR_INVALID_PARAMETER, the pointer unmoved.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD method);
// The low 32 bits of the size (INVALID_FILE_SIZE with the last error on failure; NO_ERROR on
// success, as for SetFilePointer).
DWORD GetFileSize(HANDLE file, DWORD* size_high);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL FlushFileBuffers(HANDLE file);
// Ends the file at the handle's file pointer (FileObject::SetEnd).
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write);

// INVALID_FILE_ATTRIBUTES with the last error when the path does not exist.
DWORD GetFileAttributesW(LPCWSTR name);
// `info` is a WIN32_FILE_ATTRIBUTE_DATA; GetFileExInfoStandard is the only level.
BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info);
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);

BOOL CopyFileW(LPCWSTR existing, LPCWSTR new_name, BOOL fail_if_exists);
// MOVEFILE_REPLACE_EXISTING, MOVEFILE_COPY_ALLOWED, MOVEFILE_WRITE_THROUGH and
// MOVEFILE_DELAY_UNTIL_REBOOT (recorded in SimFileSystem::PendingRenames and saved with the
// profile; a null `new_name` then deletes at the restart).
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR new_name, DWORD flags);
BOOL DeleteFileW(LPCWSTR name);
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryW(LPCWSTR name);

// Folder listing with "*" and "?" in the last component (see FileSystem::FindFiles). The search
// handle lives in the handle table; FindClose (or CloseHandle) ends it. FindNextFileW answers
// FALSE with ERROR_NO_MORE_FILES after the last entry. Entries whose names do not fit
// cFileName are not listed; cAlternateFileName is always empty (the machine has no short names).
HANDLE FindFirstFileW(LPCWSTR name, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// The full path of `name` against the current directory (no file is touched). Returns its length,
// or the size needed (with the terminator) when `size` is too small; 0 with the last error for a
// path the machine refuses (ParseWindowsPath). `file_part` points at the last component, or is
// null when the path ends in a backslash. Unlike Windows, ".." above a drive's root is refused
// (ERROR_PATH_NOT_FOUND) instead of being dropped.
DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part);
// The machine keeps no 8.3 names, so an existing path is its own long form: the text is copied
// unchanged. ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when it does not exist.
DWORD GetLongPathNameW(LPCWSTR short_path, LPWSTR long_path, DWORD size);
// "C:\", "D:\", ... each ended by a NUL, then one more NUL; returns the length without the final
// NUL, or the size needed when `size` is too small.
DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer);
// For a drive name "X:", its device ("\Device\HarddiskVolume1"), ended by two NULs; returns the
// units stored. ERROR_FILE_NOT_FOUND for an unknown name, ERROR_INSUFFICIENT_BUFFER when it does
// not fit. Listing all devices (a null name) is not simulated (ERROR_INVALID_PARAMETER).
DWORD QueryDosDeviceW(LPCWSTR device_name, LPWSTR target, DWORD size);

// The host file that a Windows path names on the current machine, for stand-ins that open files
// with host libraries (a database file): see FileSystem::HostPath. Nullopt for a path the
// machine refuses or whose folder does not exist.
std::optional<std::filesystem::path> HostPathOf(const std::u16string& windows_path);

// The device namespace's hook: CreateFileW of "\\.\`name`" calls `opener` on the current machine
// (see SimFileSystem::RegisterDeviceOpener); a null opener removes the device.
void RegisterDeviceOpener(const std::u16string& name, SimFileSystem::DeviceOpener opener);

}  // namespace win
