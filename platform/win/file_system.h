// The file-system concern of the simulated machine as an abstract class, after LevelDB's Env:
// files, folders, known folders, environment and WOW64 redirection, each call with its contract.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/handles.h"
#include "platform/win/path_mapping.h"
#include "platform/win/types.h"

namespace win {

// Access rights, share modes, dispositions and attributes of CreateFileW and its neighbours.
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x1000;
constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// What GetFileAttributesExW (GetFileExInfoStandard) reports.
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

// One entry of a folder listing: its name as stored and its attribute data.
struct FindEntry {
  std::u16string name;
  WIN32_FILE_ATTRIBUTE_DATA data;
};

struct FileOpenRequest {
  DWORD access = 0;
  DWORD share_mode = 0;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags_and_attributes = FILE_ATTRIBUTE_NORMAL;
};

// A move recorded by MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT; an empty `to` deletes `from`
// at the next restart. Paths are full paths as GetFullPathNameW gives them.
struct PendingRename {
  std::u16string from;
  std::u16string to;
  bool replace_existing = false;
  bool operator==(const PendingRename&) const = default;
};

struct DriveInfo {
  char16_t letter;      // 'C'
  std::u16string device;  // "\Device\HarddiskVolume1", what QueryDosDeviceW answers
};

// The folders that the machine knows by name. The two program-files views follow Windows: on
// 64-bit Windows kProgramFiles is the native "C:\Program Files" and kProgramFilesX86 "C:\Program
// Files (x86)"; on 32-bit Windows both are "C:\Program Files".
enum class KnownFolder {
  kWindows,          // "C:\Windows"
  kSystem,           // "C:\Windows\system32"
  kSystemWow64,      // "C:\Windows\SysWOW64"; 64-bit Windows only
  kFonts,            // "C:\Windows\Fonts"
  kProgramFiles,
  kProgramFilesX86,
  kCommonFiles,      // kProgramFiles + "\Common Files"
  kCommonFilesX86,
  kProgramData,      // "C:\ProgramData" (the common application data)
  kProfiles,         // "C:\Users"
  kUserProfile,      // "C:\Users\<user>"
  kPublic,           // "C:\Users\Public"
  kAppData,          // "<profile>\AppData\Roaming"
  kLocalAppData,     // "<profile>\AppData\Local"
  kTemp,             // "<local app data>\Temp"
  kDesktop,          // "<profile>\Desktop"
  kDocuments,        // "<profile>\Documents"
  kStartMenu,        // "<app data>\Microsoft\Windows\Start Menu"
  kPrograms,         // kStartMenu + "\Programs"
  kStartup,          // kPrograms + "\Startup"
  kCommonDesktop,    // "<public>\Desktop"
  kCommonDocuments,  // "<public>\Documents"
  kCommonStartMenu,  // "<program data>\Microsoft\Windows\Start Menu"
  kCommonPrograms,
  kCommonStartup,
  kProgramFolder,    // the product's program folder, with a trailing backslash
  kHostProgram,      // the full path of the host program's executable (a file, not a folder)
  kCurrentDirectory, // the process's current directory, against which relative paths resolve
};

// A file handle's object. Every operation is safe to call from several threads at once (each
// handle has one file pointer, as on Windows) and returns ERROR_SUCCESS or a Win32 error. The
// defaults answer ERROR_INVALID_FUNCTION, so a device object of the device layer overrides only what
// it supports.
class FileObject : public KernelObject {
 public:
  // Reads up to `size` bytes at the file pointer and advances it; `*done` is 0 at the end of the
  // file. ERROR_ACCESS_DENIED without read access.
  virtual DWORD Read(void* buffer, DWORD size, DWORD* done);
  // Writes at the file pointer (at the end for append-only access) and advances it.
  // ERROR_ACCESS_DENIED without write access.
  virtual DWORD Write(const void* buffer, DWORD size, DWORD* done);
  // Moves the file pointer by `distance` from FILE_BEGIN, FILE_CURRENT or FILE_END;
  // ERROR_NEGATIVE_SEEK before the start, ERROR_INVALID_PARAMETER for another method.
  virtual DWORD Seek(LONGLONG distance, DWORD method, ULONGLONG* position);
  virtual DWORD GetSize(ULONGLONG* size);
  // ERROR_ACCESS_DENIED without write access, as Windows requires it.
  virtual DWORD Flush();
  // Null pointers are skipped; a zero FILETIME leaves that time unchanged when setting.
  virtual DWORD GetTimes(FILETIME* creation, FILETIME* last_access, FILETIME* last_write);
  virtual DWORD SetTimes(const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write);
  // Makes the file end at the file pointer: a shorter file grows with zero bytes, a longer one is
  // cut. ERROR_ACCESS_DENIED without write access.
  virtual DWORD SetEnd();
  // Maps `bytes` of the file from `offset` for reading and writing, shared: writes through the
  // view reach the file, and the view stays valid after the handle is closed, until `*view` (whose
  // deleter unmaps it) is released. ERROR_ACCESS_DENIED without read and write access.
  virtual DWORD MapShared(ULONGLONG offset, SIZE_T bytes, std::shared_ptr<void>* view);
};

// Forwards every call to another file object; a test overrides the one it wants to fail.
class FileObjectWrapper : public FileObject {
 public:
  explicit FileObjectWrapper(std::shared_ptr<FileObject> target) : target_(std::move(target)) {}
  DWORD Read(void* buffer, DWORD size, DWORD* done) override { return target_->Read(buffer, size, done); }
  DWORD Write(const void* buffer, DWORD size, DWORD* done) override { return target_->Write(buffer, size, done); }
  DWORD Seek(LONGLONG distance, DWORD method, ULONGLONG* position) override {
    return target_->Seek(distance, method, position);
  }
  DWORD GetSize(ULONGLONG* size) override { return target_->GetSize(size); }
  DWORD Flush() override { return target_->Flush(); }
  DWORD GetTimes(FILETIME* c, FILETIME* a, FILETIME* w) override { return target_->GetTimes(c, a, w); }
  DWORD SetTimes(const FILETIME* c, const FILETIME* a, const FILETIME* w) override {
    return target_->SetTimes(c, a, w);
  }
  DWORD SetEnd() override { return target_->SetEnd(); }
  DWORD MapShared(ULONGLONG offset, SIZE_T bytes, std::shared_ptr<void>* view) override {
    return target_->MapShared(offset, bytes, view);
  }
  const std::shared_ptr<FileObject>& target() const { return target_; }

 private:
  std::shared_ptr<FileObject> target_;
};

// Paths are Windows path texts (see ParseWindowsPath); a path that fails to parse gives the
// parser's error. "Not found" is ERROR_FILE_NOT_FOUND when the last component is missing and
// ERROR_PATH_NOT_FOUND when a folder on the way is. Every operation is thread-safe.
class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  // CreateFileW. Success: `*object` is the opened file (or device) and `*existed` tells whether
  // the file was there before. ERROR_FILE_EXISTS (CREATE_NEW on an existing file),
  // ERROR_FILE_NOT_FOUND (OPEN_EXISTING / TRUNCATE_EXISTING on a missing one, or a "\\.\NAME"
  // device that nobody registered), ERROR_ACCESS_DENIED (a folder, write access to a read-only
  // file, CREATE_ALWAYS over a hidden or system file without those attributes),
  // ERROR_SHARING_VIOLATION (an open handle's share mode refuses this access, or this share mode
  // refuses its access), ERROR_INVALID_PARAMETER (bad disposition).
  virtual DWORD OpenFile(const std::u16string& path, const FileOpenRequest& request,
                         std::shared_ptr<KernelObject>* object, bool* existed) = 0;
  // Attributes, times and size of a file or folder.
  virtual DWORD GetAttributes(const std::u16string& path, WIN32_FILE_ATTRIBUTE_DATA* data) = 0;
  // Sets the read-only, hidden, system, archive, temporary, offline and not-indexed bits;
  // FILE_ATTRIBUTE_NORMAL alone clears them.
  virtual DWORD SetAttributes(const std::u16string& path, DWORD attributes) = 0;
  // CopyFileW: the bytes, the last-write time and the attributes (plus archive). ERROR_FILE_EXISTS
  // when the target exists and `fail_if_exists`; ERROR_ACCESS_DENIED for a read-only, hidden or
  // system target, or a folder at either end; ERROR_SHARING_VIOLATION when copying onto itself.
  virtual DWORD CopyFile(const std::u16string& from, const std::u16string& to, bool fail_if_exists) = 0;
  // MoveFileExW. `to` null deletes (only with MOVEFILE_DELAY_UNTIL_REBOOT). With
  // MOVEFILE_DELAY_UNTIL_REBOOT nothing moves now: the move is recorded (see PendingRenames).
  // ERROR_ALREADY_EXISTS (target exists, no MOVEFILE_REPLACE_EXISTING), ERROR_ACCESS_DENIED
  // (replacing a folder or a read-only file), ERROR_NOT_SAME_DEVICE (another drive without
  // MOVEFILE_COPY_ALLOWED, or a folder), ERROR_INVALID_PARAMETER (bad flag combination).
  virtual DWORD MoveFile(const std::u16string& from, const std::u16string* to, DWORD flags) = 0;
  // ERROR_ACCESS_DENIED for a folder or a read-only file; ERROR_SHARING_VIOLATION when a handle
  // is open without FILE_SHARE_DELETE.
  virtual DWORD DeleteFile(const std::u16string& path) = 0;
  // ERROR_ALREADY_EXISTS when anything has that name; ERROR_PATH_NOT_FOUND without the parent.
  virtual DWORD CreateDirectory(const std::u16string& path) = 0;
  // ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY (a file), ERROR_ACCESS_DENIED (a drive root).
  virtual DWORD RemoveDirectory(const std::u16string& path) = 0;
  // FindFirstFileW's listing: the entries of the pattern's folder whose names match its last
  // component ("*" any run, "?" one unit, ASCII case folded, "*.*" everything), in NTFS order
  // ("." and ".." first in any folder but a drive root, then by upper-cased name); without
  // wildcards the one named entry. ERROR_FILE_NOT_FOUND when nothing matches.
  virtual DWORD FindFiles(const std::u16string& pattern, std::vector<FindEntry>* entries) = 0;
  // The host path that `path` names after redirection and case resolution: that of an existing
  // file or folder, or, when only the last component is missing, the name it would be created
  // under. What the module loader hands to dlopen and a database stand-in to its library.
  virtual DWORD HostPath(const std::u16string& path, std::filesystem::path* host) = 0;
  // The drives, in letter order (GetLogicalDriveStringsW, QueryDosDeviceW).
  virtual DWORD GetDrives(std::vector<DriveInfo>* drives) = 0;

  // A known folder's path, without a trailing backslash except kProgramFolder.
  // ERROR_CALL_NOT_IMPLEMENTED for kSystemWow64 on 32-bit Windows.
  virtual DWORD GetKnownFolder(KnownFolder folder, std::u16string* path) = 0;
  // The environment of the engine's process. Names compare with ASCII case folding.
  // ERROR_ENVVAR_NOT_FOUND when the variable is not set.
  virtual DWORD GetVariable(const std::u16string& name, std::u16string* value) = 0;
  // Sets `name` to `*value`, or removes it when `value` is null (ERROR_ENVVAR_NOT_FOUND when it
  // was not set). ERROR_INVALID_PARAMETER for an empty name or one with "=" after its first unit.
  virtual DWORD SetVariable(const std::u16string& name, const std::u16string* value) = 0;

  // WOW64 file-system redirection of the calling thread (64-bit Windows only; on 32-bit Windows
  // both give ERROR_INVALID_FUNCTION). Disable reports whether it was already disabled; Revert
  // sets the state that Disable reported.
  virtual DWORD DisableRedirection(bool* was_disabled) = 0;
  virtual DWORD RevertRedirection(bool disabled) = 0;
};

// Forwards every call to another file system; a test overrides the one call it wants to fail and
// installs the wrapper with Machine::set_files_override.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}
  DWORD OpenFile(const std::u16string& path, const FileOpenRequest& request,
                 std::shared_ptr<KernelObject>* object, bool* existed) override {
    return target_.OpenFile(path, request, object, existed);
  }
  DWORD GetAttributes(const std::u16string& path, WIN32_FILE_ATTRIBUTE_DATA* data) override {
    return target_.GetAttributes(path, data);
  }
  DWORD SetAttributes(const std::u16string& path, DWORD attributes) override {
    return target_.SetAttributes(path, attributes);
  }
  DWORD CopyFile(const std::u16string& from, const std::u16string& to, bool fail_if_exists) override {
    return target_.CopyFile(from, to, fail_if_exists);
  }
  DWORD MoveFile(const std::u16string& from, const std::u16string* to, DWORD flags) override {
    return target_.MoveFile(from, to, flags);
  }
  DWORD DeleteFile(const std::u16string& path) override { return target_.DeleteFile(path); }
  DWORD CreateDirectory(const std::u16string& path) override { return target_.CreateDirectory(path); }
  DWORD RemoveDirectory(const std::u16string& path) override { return target_.RemoveDirectory(path); }
  DWORD FindFiles(const std::u16string& pattern, std::vector<FindEntry>* entries) override {
    return target_.FindFiles(pattern, entries);
  }
  DWORD HostPath(const std::u16string& path, std::filesystem::path* host) override {
    return target_.HostPath(path, host);
  }
  DWORD GetDrives(std::vector<DriveInfo>* drives) override { return target_.GetDrives(drives); }
  DWORD GetKnownFolder(KnownFolder folder, std::u16string* path) override {
    return target_.GetKnownFolder(folder, path);
  }
  DWORD GetVariable(const std::u16string& name, std::u16string* value) override {
    return target_.GetVariable(name, value);
  }
  DWORD SetVariable(const std::u16string& name, const std::u16string* value) override {
    return target_.SetVariable(name, value);
  }
  DWORD DisableRedirection(bool* was_disabled) override { return target_.DisableRedirection(was_disabled); }
  DWORD RevertRedirection(bool disabled) override { return target_.RevertRedirection(disabled); }

 private:
  FileSystem& target_;
};

}  // namespace win
