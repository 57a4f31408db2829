/*
 * Performs handle-level file operations on a host descriptor and translates times and failures
 * between the host's forms and the Windows ones. SimFileSystem::OpenFile hands a SimFile an open
 * descriptor, the granted access and the shared State; the access rights are worked out once and
 * tested by the operations that need them. The file position is kept here rather than in the
 * descriptor, guarded by the file's own mutex. Creation times set by a caller live in State under
 * the folded path, guarded by State's separate mutex.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/win/path_text.h"
#include "platform/win/sim_file_system_state.h"

namespace win {
namespace {

// FILETIME counts 100-ns intervals from 1601-01-01; the host counts from 1970-01-01.
constexpr std::int64_t kEpochDifferenceSeconds = 11644473600LL;

// Drops what is finer than 100 ns and clamps times before 1601 to 0. Second 0 with 250 ns gives
// 116444736000000002.
ULONGLONG FromTimespec(std::int64_t sec, std::uint32_t nsec) {
  const std::int64_t s = sec + kEpochDifferenceSeconds;
  if (s < 0) return 0;
  return static_cast<ULONGLONG>(s) * 10000000ULL + nsec / 100;
}

// The quotient becomes signed before the subtraction, so a time before 1970 gives negative seconds
// with a non-negative nanosecond part: v = 5 gives -11644473600 s and 500 ns.
timespec ToTimespec(ULONGLONG v) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(v / 10000000ULL) - kEpochDifferenceSeconds);
  ts.tv_nsec = static_cast<long>((v % 10000000ULL) * 100);
  return ts;
}

}  // namespace

ULONGLONG FileTimeValue(const FILETIME& t) {
  return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME FileTimeFrom(ULONGLONG v) {
  return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

// Unlisted codes become ERROR_GEN_FAILURE, so a failure cannot turn into success. ENOENT always
// means the file here; a missing parent folder is reported earlier, by WalkHost. RemoveDirectory
// handles EEXIST itself, because rmdir may use it for a folder that is not empty.
DWORD ErrorFromErrno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

// Uses `fd` when it is not negative and ignores `path` then; otherwise describes `path` itself,
// without following a final link. Null outputs are skipped. On false, errno still holds the cause
// for the caller to translate.
bool HostTimes(int fd, const char* path, ULONGLONG* birth, ULONGLONG* access, ULONGLONG* write, ULONGLONG* size) {
  struct statx sx {};
  const unsigned mask = STATX_BTIME | STATX_ATIME | STATX_MTIME | STATX_SIZE;
  const int r = fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, mask, &sx) : statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, mask, &sx);
  if (r != 0) return false;
  const ULONGLONG a = FromTimespec(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  const ULONGLONG w = FromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  // File systems without birth times: the last-write time is the earliest time the host knows.
  const ULONGLONG b = (sx.stx_mask & STATX_BTIME) ? FromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : w;
  if (birth) *birth = b;
  if (access) *access = a;
  if (write) *write = w;
  if (size) *size = sx.stx_size;
  return true;
}

// Refuses the operation but still zeroes the count, so a caller that looks at it after the failure
// finds no stale number.
DWORD FileObject::Read(void*, DWORD, DWORD* done) {
  if (done) *done = 0;
  return ERROR_INVALID_FUNCTION;
}
DWORD FileObject::Write(const void*, DWORD, DWORD* done) {
  if (done) *done = 0;
  return ERROR_INVALID_FUNCTION;
}
DWORD FileObject::Seek(LONGLONG, DWORD, ULONGLONG*) { return ERROR_INVALID_FUNCTION; }
DWORD FileObject::GetSize(ULONGLONG*) { return ERROR_INVALID_FUNCTION; }
DWORD FileObject::Flush() { return ERROR_INVALID_FUNCTION; }
DWORD FileObject::GetTimes(FILETIME*, FILETIME*, FILETIME*) { return ERROR_INVALID_FUNCTION; }
DWORD FileObject::SetTimes(const FILETIME*, const FILETIME*, const FILETIME*) { return ERROR_INVALID_FUNCTION; }
DWORD FileObject::SetEnd() { return ERROR_INVALID_FUNCTION; }
DWORD FileObject::MapShared(ULONGLONG, SIZE_T, std::shared_ptr<void>*) { return ERROR_INVALID_FUNCTION; }

// Takes ownership of `fd`. Append-only means append access without general write access:
// FILE_APPEND_DATA alone qualifies, together with FILE_WRITE_DATA it does not. The key is folded
// from the member, since the parameter has been moved from; win_path_ must therefore be declared
// before meta_key_.
SimFile::SimFile(int fd, DWORD access, DWORD share_mode, std::u16string win_path,
                 std::shared_ptr<SimFileSystem::State> state)
    : fd_(fd),
      reads_(HasRead(access)),
      writes_(HasWrite(access)),
      append_only_((access & FILE_APPEND_DATA) != 0 &&
                   (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) == 0),
      deletes_(HasDelete(access)),
      writes_attributes_((access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES)) != 0),
      share_mode_(share_mode),
      win_path_(std::move(win_path)),
      meta_key_(path_text::Fold(win_path_)),
      state_(std::move(state)) {}

// May run inside CheckSharing, when its temporary reference turns out to be the last one. State's
// mutex is held there, so this must not lock it.
SimFile::~SimFile() { ::close(fd_); }

// Reaching the end of the file is success with a short count: 100 bytes wanted at position 10 of a
// 50-byte file give 40 and leave the position at 50. A zero size succeeds even with a null buffer.
DWORD SimFile::Read(void* buffer, DWORD size, DWORD* done) {
  if (done) *done = 0;
  if (!reads_) return ERROR_ACCESS_DENIED;
  if (size == 0) return ERROR_SUCCESS;
  if (!buffer) return ERROR_NOACCESS;
  // Held across the transfer and the position update, so threads sharing the handle read
  // successive ranges.
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < size) {
    const ssize_t n = ::pread(fd_, out + total, size - total, static_cast<off_t>(position_ + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes from earlier rounds are not reported: the count stays 0 and the position does not
      // move.
      return ErrorFromErrno(errno);
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  position_ += total;
  if (done) *done = static_cast<DWORD>(total);
  return ERROR_SUCCESS;
}

DWORD SimFile::Write(const void* buffer, DWORD size, DWORD* done) {
  if (done) *done = 0;
  if (!writes_) return ERROR_ACCESS_DENIED;
  if (size == 0) return ERROR_SUCCESS;
  if (!buffer) return ERROR_NOACCESS;
  std::lock_guard<std::mutex> lock(mu_);
  // Each append starts at the current end, whatever position Seek left.
  if (append_only_) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return ErrorFromErrno(errno);
    position_ = static_cast<ULONGLONG>(st.st_size);
  }
  std::size_t total = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (total < size) {
    const ssize_t n = ::pwrite(fd_, in + total, size - total, static_cast<off_t>(position_ + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Earlier rounds have already reached the file, so the position and count include them even
      // though the call fails.
      position_ += total;
      if (done) *done = static_cast<DWORD>(total);
      return ErrorFromErrno(errno);
    }
    total += static_cast<std::size_t>(n);
  }
  position_ += total;
  if (done) *done = static_cast<DWORD>(total);
  return ERROR_SUCCESS;
}

// A target beyond the end is accepted and does not grow the file by itself; a later Write or
// SetEnd does. The position changes only on success.
DWORD SimFile::Seek(LONGLONG distance, DWORD method, ULONGLONG* position) {
  std::lock_guard<std::mutex> lock(mu_);
  LONGLONG base;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = static_cast<LONGLONG>(position_); break;
    case FILE_END: {
      struct stat st {};
      if (::fstat(fd_, &st) != 0) return ErrorFromErrno(errno);
      base = static_cast<LONGLONG>(st.st_size);
      break;
    }
    default: return ERROR_INVALID_PARAMETER;
  }
  // A sum past the signed 64-bit range is as invalid as one before the start.
  if ((distance > 0 && base > std::numeric_limits<LONGLONG>::max() - distance)) return ERROR_INVALID_PARAMETER;
  // The base is not negative, so a negative distance cannot overflow and only the positive case
  // needed the check.
  const LONGLONG target = base + distance;
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  position_ = static_cast<ULONGLONG>(target);
  if (position) *position = position_;
  return ERROR_SUCCESS;
}

DWORD SimFile::GetSize(ULONGLONG* size) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return ErrorFromErrno(errno);
  if (size) *size = static_cast<ULONGLONG>(st.st_size);
  return ERROR_SUCCESS;
}

DWORD SimFile::Flush() {
  if (!writes_) return ERROR_ACCESS_DENIED;
  if (::fsync(fd_) != 0) return ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

DWORD SimFile::GetTimes(FILETIME* creation, FILETIME* last_access, FILETIME* last_write) {
  ULONGLONG b, a, w;
  if (!HostTimes(fd_, nullptr, &b, &a, &w, nullptr)) return ErrorFromErrno(errno);
  {
    // A creation time stored by SetTimes takes precedence over the host's birth time.
    std::lock_guard<std::mutex> lock(state_->mu);
    auto it = state_->meta.find(meta_key_);
    if (it != state_->meta.end() && it->second.creation) b = *it->second.creation;
  }
  if (creation) *creation = FileTimeFrom(b);
  if (last_access) *last_access = FileTimeFrom(a);
  if (last_write) *last_write = FileTimeFrom(w);
  return ERROR_SUCCESS;
}

DWORD SimFile::SetTimes(const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write) {
  if (!writes_attributes_) return ERROR_ACCESS_DENIED;
  // A zero FILETIME, like a null pointer, leaves that time as it is.
  auto given = [](const FILETIME* t) { return t && FileTimeValue(*t) != 0; };
  timespec times[2];
  // UTIME_OMIT makes futimens keep that time and ignore tv_sec, which is why tv_sec may stay
  // unset.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (given(last_access)) times[0] = ToTimespec(FileTimeValue(*last_access));
  if (given(last_write)) times[1] = ToTimespec(FileTimeValue(*last_write));
  if (::futimens(fd_, times) != 0) return ErrorFromErrno(errno);
  // The host call offers no way to set a birth time, so the value goes into State, and only after
  // the host times were changed successfully.
  if (given(creation)) {
    std::lock_guard<std::mutex> lock(state_->mu);
    auto& m = state_->meta[meta_key_];
    // A new entry needs its path, because MoveMeta builds the renamed path and key from it.
    if (m.path.empty()) m.path = win_path_;
    m.creation = FileTimeValue(*creation);
  }
  return ERROR_SUCCESS;
}

}  // namespace win

namespace win {

// Cuts or extends the file to the current position, which stays put. With the position at 100, a
// 40-byte file grows to 100 bytes and the added part reads as zeros.
DWORD SimFile::SetEnd() {
  if (!writes_) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> lock(mu_);
  if (position_ > static_cast<ULONGLONG>(std::numeric_limits<off_t>::max())) return ERROR_INVALID_PARAMETER;
  if (::ftruncate(fd_, static_cast<off_t>(position_)) != 0) return ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

// Needs both rights because the view is mapped readable and writable. mmap requires `offset` to be
// a multiple of the page size; otherwise the call ends in ERROR_GEN_FAILURE. The view unmaps
// itself when its last owner releases it and stays valid after the descriptor is closed. `view` is
// untouched on failure.
DWORD SimFile::MapShared(ULONGLONG offset, SIZE_T bytes, std::shared_ptr<void>* view) {
  if (!reads_ || !writes_) return ERROR_ACCESS_DENIED;
  if (bytes == 0 || view == nullptr || offset > static_cast<ULONGLONG>(std::numeric_limits<off_t>::max())) {
    return ERROR_INVALID_PARAMETER;
  }
  void* address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(offset));
  if (address == MAP_FAILED) return errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(errno);
  *view = std::shared_ptr<void>(address, [bytes](void* a) { ::munmap(a, bytes); });
  return ERROR_SUCCESS;
}

}  // namespace win
