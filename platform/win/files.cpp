#include "platform/win/files.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {
namespace {

// The state of one FindFirstFileW search: the listing taken at the first call.
class FindObject : public KernelObject {
 public:
  explicit FindObject(std::vector<FindEntry> entries) : entries_(std::move(entries)) {}
  // The next entry, or false after the last.
  bool Next(FindEntry* entry) {
    // The position is tested and advanced under one lock, so threads sharing a search handle never
    // get the same entry twice.
    std::lock_guard<std::mutex> lock(mu_);
    // The position stays at the end, so further calls keep returning false.
    if (next_ >= entries_.size()) return false;
    *entry = entries_[next_++];
    return true;
  }

 private:
  std::mutex mu_;
  std::vector<FindEntry> entries_;
  std::size_t next_ = 0;
};

// Returns FALSE so that a caller can record the error and leave in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Success leaves the last error as it was; calls that must reset it do so themselves.
BOOL Result(DWORD error) {
  if (error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}

// Null when the handle does not lead to a FileObject, which callers report as
// ERROR_INVALID_HANDLE. The shared pointer keeps the object alive during the call even if another
// thread closes the handle.
std::shared_ptr<FileObject> FileOf(HANDLE h) { return CurrentMachine().handles().GetAs<FileObject>(h); }

// Copies `text` and its terminator into a caller's buffer of `size` units when it fits.
// Returns the length on success, else the size needed.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  // The two results cannot be confused: "C:\a" has 4 units, so a buffer of 5 gives 4 and a buffer
  // of 4 gives 5.
  const std::size_t needed = text.size() + 1;
  if (!buffer || size < needed) return static_cast<DWORD>(needed);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// The structure is cleared first, so fields not filled here read as zero and not as leftovers from
// the previous entry.
void FillFindData(const FindEntry& e, WIN32_FIND_DATAW* d) {
  *d = WIN32_FIND_DATAW{};
  d->dwFileAttributes = e.data.dwFileAttributes;
  d->ftCreationTime = e.data.ftCreationTime;
  d->ftLastAccessTime = e.data.ftLastAccessTime;
  d->ftLastWriteTime = e.data.ftLastWriteTime;
  d->nFileSizeHigh = e.data.nFileSizeHigh;
  d->nFileSizeLow = e.data.nFileSizeLow;
  // Leaves room for the terminator in cFileName. FindFirstFileW has already dropped longer names,
  // so its listings are not cut here.
  const std::size_t n = std::min<std::size_t>(e.name.size(), MAX_PATH - 1);
  std::copy(e.name.begin(), e.name.begin() + static_cast<std::ptrdiff_t>(n), d->cFileName);
  d->cFileName[n] = 0;
}

}  // namespace

// The security attributes and the template handle are accepted and ignored. Failure is
// INVALID_HANDLE_VALUE, not null.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  Machine& m = CurrentMachine();
  std::shared_ptr<KernelObject> object;
  bool existed = false;
  FileOpenRequest request{access, share_mode, disposition, flags_and_attributes};
  if (DWORD e = m.files().OpenFile(name, request, &object, &existed)) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = m.handles().Insert(std::move(object));
  // Set even on success, because this is how a caller of CREATE_ALWAYS or OPEN_ALWAYS learns that
  // the file was already there. It comes after the insertion so that nothing later in the call can
  // replace it.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped) {
  // Cleared before the checks, so a call that fails early still reports 0 bytes.
  if (read) *read = 0;
  // Transfers are synchronous only; a request with an OVERLAPPED is refused before the handle is
  // looked at.
  if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
  auto f = FileOf(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  DWORD done = 0;
  const DWORD e = f->Read(buffer, size, &done);
  // Stored before the error is examined, so bytes moved ahead of a failure are still reported. At
  // the end of the file this is 0 and the call succeeds.
  if (read) *read = done;
  return Result(e);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, DWORD* written, OVERLAPPED* overlapped) {
  // Follows the same order as ReadFile: clear the count, refuse overlapped requests, then find the
  // object.
  if (written) *written = 0;
  if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
  auto f = FileOf(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  DWORD done = 0;
  const DWORD e = f->Write(buffer, size, &done);
  if (written) *written = done;
  return Result(e);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  auto f = FileOf(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high half the two parts form one signed 64-bit distance: high 1 and low 0 give
  // 4294967296, high -1 and low -1 give -1. The low half goes through DWORD because sign extension
  // would otherwise overwrite the high bits. Without a high half the 32-bit distance keeps its own
  // sign.
  const LONGLONG move =
      distance_high ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distance_high)) << 32) |
                                            static_cast<DWORD>(distance))
                    : static_cast<LONGLONG>(distance);
  ULONGLONG before = 0, position = 0;
  // A move by zero only reads the position, which is needed to undo the real move below.
  if (DWORD e = f->Seek(0, FILE_CURRENT, &before)) {
    SetLastError(e);
    return INVALID_SET_FILE_POINTER;
  }
  if (DWORD e = f->Seek(move, method, &position)) {
    SetLastError(e);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high half the new position must fit in 32 bits and differ from 0xFFFFFFFF, the
  // failure value. Moving 0x10 on from 0xFFFFFFF0 reaches 0x100000000, so the pointer is put back
  // and the call fails.
  if (!distance_high && position > 0xFFFFFFFEu) {
    f->Seek(static_cast<LONGLONG>(before), FILE_BEGIN, &position);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high) *distance_high = static_cast<LONG>(static_cast<DWORD>(position >> 32));
  // With a high half, a low half of 0xFFFFFFFF can be a valid position, and only the cleared last
  // error tells it from a failure.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(position & 0xFFFFFFFFu);
}

// The 64-bit position has its own output, so no return value is ambiguous and the last error is
// left alone on success.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD method) {
  auto f = FileOf(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  ULONGLONG position = 0;
  if (DWORD e = f->Seek(distance.QuadPart, method, &position)) return Fail(e);
  if (new_position) new_position->QuadPart = static_cast<LONGLONG>(position);
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* size_high) {
  auto f = FileOf(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  ULONGLONG size = 0;
  if (DWORD e = f->GetSize(&size)) {
    SetLastError(e);
    return INVALID_FILE_SIZE;
  }
  // A size of 5368709120 bytes is split into high 1 and low 0x40000000.
  if (size_high) *size_high = static_cast<DWORD>(size >> 32);
  // As in SetFilePointer, a low half equal to INVALID_FILE_SIZE is told from failure by this
  // reset.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  auto f = FileOf(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  ULONGLONG value = 0;
  if (DWORD e = f->GetSize(&value)) return Fail(e);
  size->QuadPart = static_cast<LONGLONG>(value);
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (DWORD e = f->SetEnd()) return Fail(e);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  return Result(f->Flush());
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) {
  auto f = FileOf(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  return Result(f->GetTimes(creation, last_access, last_write));
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write) {
  auto f = FileOf(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  return Result(f->SetTimes(creation, last_access, last_write));
}

DWORD GetFileAttributesW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  // Filled locally; only the attribute word is handed on, and a folder is reported like a file.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (DWORD e = CurrentMachine().files().GetAttributes(name, &data)) {
    SetLastError(e);
    return INVALID_FILE_ATTRIBUTES;
  }
  return data.dwFileAttributes;
}

BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (!name || !info || level != GetFileExInfoStandard) return Fail(ERROR_INVALID_PARAMETER);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (DWORD e = CurrentMachine().files().GetAttributes(name, &data)) return Fail(e);
  *static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info) = data;
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  return Result(CurrentMachine().files().SetAttributes(name, attributes));
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR new_name, BOOL fail_if_exists) {
  if (!existing || !new_name) return Fail(ERROR_INVALID_PARAMETER);
  // Any nonzero BOOL counts as true.
  return Result(CurrentMachine().files().CopyFile(existing, new_name, fail_if_exists != FALSE));
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR new_name, DWORD flags) {
  if (!existing) return Fail(ERROR_INVALID_PARAMETER);
  // A null target must stay distinct from an empty text, since null asks for deletion. The named
  // string keeps the pointer valid during the call.
  const std::u16string to = new_name ? std::u16string(new_name) : std::u16string();
  return Result(CurrentMachine().files().MoveFile(existing, new_name ? &to : nullptr, flags));
}

BOOL DeleteFileW(LPCWSTR name) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  return Result(CurrentMachine().files().DeleteFile(name));
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  return Result(CurrentMachine().files().CreateDirectory(name));
}

BOOL RemoveDirectoryW(LPCWSTR name) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  return Result(CurrentMachine().files().RemoveDirectory(name));
}

HANDLE FindFirstFileW(LPCWSTR name, WIN32_FIND_DATAW* data) {
  if (!name || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  Machine& m = CurrentMachine();
  std::vector<FindEntry> entries;
  if (DWORD e = m.files().FindFiles(name, &entries)) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  // A name of 260 units or more does not fit cFileName with its terminator, so it is left out; if
  // nothing else matched, the search ends as not found.
  std::erase_if(entries, [](const FindEntry& e) { return e.name.size() >= MAX_PATH; });
  if (entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>(std::move(entries));
  FindEntry first;
  // Takes the first entry, which exists because the list is not empty, so FindNextFileW continues
  // with the second.
  find->Next(&first);
  FillFindData(first, data);
  return m.handles().Insert(std::move(find));
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  auto f = CurrentMachine().handles().GetAs<FindObject>(find);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  FindEntry entry;
  // The caller's data stays untouched at the end of the listing.
  if (!f->Next(&entry)) return Fail(ERROR_NO_MORE_FILES);
  FillFindData(entry, data);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  Machine& m = CurrentMachine();
  // The type is checked first so that a file handle passed here is refused and stays open. Close
  // can still fail if another thread closed the search in between.
  if (!m.handles().GetAs<FindObject>(find)) return Fail(ERROR_INVALID_HANDLE);
  return m.handles().Close(find) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  // Cleared first, so every failure and every path without a file part leaves it null.
  if (file_part) *file_part = nullptr;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string text(name);
  std::u16string full;
  if (text.starts_with(u"\\\\?\\")) {
    full = text;  // verbatim paths are already full
  } else {
    std::u16string cwd;
    if (DWORD e = CurrentMachine().files().GetKnownFolder(KnownFolder::kCurrentDirectory, &cwd)) {
      SetLastError(e);
      return 0;
    }
    WindowsPath p;
    if (DWORD e = ParseWindowsPath(text, cwd, &p)) {
      SetLastError(e);
      return 0;
    }
    full = p.Text();
    // Keeps the closing backslash of "C:\a\"; a drive root has no components and gets nothing
    // added.
    if (p.kind == WindowsPath::Kind::kDrive && p.trailing_separator && !p.components.empty()) full += u'\\';
  }
  const DWORD r = CopyOut(full, buffer, size);
  // Equality means the text was copied, since a short buffer gives at least one more. In
  // "C:\a\b.txt" the last backslash is at index 4, so the file part starts at buffer + 5. A path
  // ending in a backslash has none.
  if (r == full.size() && file_part) {
    const std::size_t slash = full.find_last_of(u'\\');
    if (slash != std::u16string::npos && slash + 1 < full.size()) *file_part = buffer + slash + 1;
  }
  return r;
}

DWORD GetLongPathNameW(LPCWSTR short_path, LPWSTR long_path, DWORD size) {
  if (!short_path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string text(short_path);  // the buffers may be the same
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Serves only to require that the path exists; the text is then returned as it was given.
  if (DWORD e = CurrentMachine().files().GetAttributes(text, &data)) {
    SetLastError(e);
    return 0;
  }
  return CopyOut(text, long_path, size);
}

DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) {
  std::vector<DriveInfo> drives;
  if (DWORD e = CurrentMachine().files().GetDrives(&drives)) {
    SetLastError(e);
    return 0;
  }
  std::u16string all;
  // Each root ends with its own terminator and the list with one more. Drives C and D make 8
  // units: a buffer of 9 or more is filled and 8 returned, a smaller one gives 9.
  for (const auto& d : drives) {
    all += d.letter;
    all += u":\\";
    all += u'\0';
  }
  if (!buffer || size < all.size() + 1) return static_cast<DWORD>(all.size() + 1);
  std::copy(all.begin(), all.end(), buffer);
  buffer[all.size()] = 0;
  return static_cast<DWORD>(all.size());
}

DWORD QueryDosDeviceW(LPCWSTR device_name, LPWSTR target, DWORD size) {
  if (!device_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string name(device_name);
  std::vector<DriveInfo> drives;
  if (DWORD e = CurrentMachine().files().GetDrives(&drives)) {
    SetLastError(e);
    return 0;
  }
  for (const auto& d : drives) {
    // Accepts exactly a letter and a colon, so "C:\" does not match. Adding 32 to an upper-case
    // ASCII letter gives its lower-case form.
    if (name.size() != 2 || name[1] != u':' || (name[0] != d.letter && name[0] != d.letter + 32)) continue;
    // The answer is a list of one text, closed by two terminators. "\Device\HarddiskVolume1" has
    // 23 units, so 25 are needed and returned. A short buffer is an error here, not a size
    // request.
    const std::size_t needed = d.device.size() + 2;
    if (!target || size < needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::copy(d.device.begin(), d.device.end(), target);
    target[d.device.size()] = 0;
    target[d.device.size() + 1] = 0;
    return static_cast<DWORD>(needed);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

// Every error becomes an empty optional, and the last error is not touched.
std::optional<std::filesystem::path> HostPathOf(const std::u16string& windows_path) {
  std::filesystem::path host;
  if (CurrentMachine().files().HostPath(windows_path, &host) != ERROR_SUCCESS) return std::nullopt;
  return host;
}

// Goes to the simulated file system directly, because the FileSystem interface has no call for
// registering devices.
void RegisterDeviceOpener(const std::u16string& name, SimFileSystem::DeviceOpener opener) {
  CurrentMachine().sim_files().RegisterDeviceOpener(name, std::move(opener));
}

}  // namespace win
