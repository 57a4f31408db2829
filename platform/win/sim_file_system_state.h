// Internal to the simulated file system: the state that SimFileSystem, its open files and its
// profile code share. Not for callers outside platform/win's file layer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/sim_file_system.h"

namespace win {

class SimFile;

// Identifies a host file across renames: device and inode.
using FileKey = std::pair<dev_t, ino_t>;

struct SimFileSystem::State {
  std::mutex mu;  // guards everything below and every check-then-act on the host folders
  std::uint64_t id = 0;  // keys the per-thread redirection state to this machine
  // A UNC path's local form for the calling thread's account (see Shares::Resolve).
  std::function<DWORD(std::u16string_view unc, std::u16string* local)> resolve_share;

  std::map<KnownFolder, std::u16string> folders;  // set by the profile; the rest are defaults
  std::optional<std::u16string> user_name;

  struct Variable {
    std::u16string name;                  // as it was set
    std::optional<std::u16string> value;  // nullopt: removed from the defaults
  };
  std::map<std::u16string, Variable> variables;  // by folded name

  std::map<char16_t, std::u16string> drive_devices;  // set by the profile

  // What the host cannot keep for a file or folder. Keyed by the folded Windows path.
  struct Meta {
    std::u16string path;
    DWORD attributes = 0;  // 0: the default (archive for files, directory for folders)
    std::optional<ULONGLONG> creation;  // FILETIME value; else the host's birth time
  };
  std::map<std::u16string, Meta> meta;

  std::vector<PendingRename> pending;
  std::map<std::u16string, DeviceOpener> devices;  // by folded name
  std::map<FileKey, std::vector<std::weak_ptr<SimFile>>> open_files;

  // Bumped when a known folder changes. Read without the lock, with `layout_key`, by queries
  // that need no other state (see LocateQueried).
  std::atomic<std::uint64_t> generation{1};
  // (generation << 1 | 64-bit) of the standard folders' layout, stored once they exist.
  std::atomic<std::uint64_t> layout_key{0};

  // Known folders and variables, with the lock held.
  std::u16string Folder(KnownFolder f, bool is_64bit) const;
  std::u16string UserName() const { return user_name.value_or(u"User"); }
  std::optional<std::u16string> DefaultVariable(const std::u16string& folded_name, bool is_64bit) const;
};

// Attribute data helpers shared by the file objects and the folder code.
ULONGLONG FileTimeValue(const FILETIME& t);
FILETIME FileTimeFrom(ULONGLONG v);
DWORD ErrorFromErrno(int e);

// The kinds of access an open asks for, as its sharing checks and the open file see them.
inline bool HasRead(DWORD a) { return (a & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0; }
inline bool HasWrite(DWORD a) {
  return (a & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}
inline bool HasDelete(DWORD a) { return (a & (DELETE | GENERIC_ALL)) != 0; }

// An open host file: one descriptor, one file pointer, the access it was opened with.
class SimFile : public FileObject {
 public:
  // `win_path` is the file's full Windows path (its creation time may live in the state).
  SimFile(int fd, DWORD access, DWORD share_mode, std::u16string win_path,
          std::shared_ptr<SimFileSystem::State> state);
  ~SimFile() override;

  DWORD Read(void* buffer, DWORD size, DWORD* done) override;
  DWORD Write(const void* buffer, DWORD size, DWORD* done) override;
  DWORD Seek(LONGLONG distance, DWORD method, ULONGLONG* position) override;
  DWORD GetSize(ULONGLONG* size) override;
  DWORD Flush() override;
  DWORD GetTimes(FILETIME* creation, FILETIME* last_access, FILETIME* last_write) override;
  DWORD SetTimes(const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write) override;
  DWORD SetEnd() override;
  DWORD MapShared(ULONGLONG offset, SIZE_T bytes, std::shared_ptr<void>* view) override;

  bool reads() const { return reads_; }
  bool writes() const { return writes_; }
  bool deletes() const { return deletes_; }
  DWORD share_mode() const { return share_mode_; }

 private:
  int fd_;
  bool reads_;
  bool writes_;
  bool append_only_;
  bool deletes_;
  bool writes_attributes_;
  DWORD share_mode_;
  std::u16string win_path_;
  std::u16string meta_key_;
  std::shared_ptr<SimFileSystem::State> state_;
  std::mutex mu_;
  ULONGLONG position_ = 0;
};

// Reads the host's times of `fd` (or of `path` when fd < 0) as FILETIME values.
bool HostTimes(int fd, const char* path, ULONGLONG* birth, ULONGLONG* access, ULONGLONG* write, ULONGLONG* size);

}  // namespace win
