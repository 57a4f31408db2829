// The file-information database "FileInfo.db" in the application-data folder's "Varnholt\":
// per path (by key, file_info_entry.h) the file's signer name and its six version strings, kept
// across engine runs. The index is mapped for the life of the engine; slots move by ordinary
// file I/O. Every read, write and delete acts only while feature switch 8886 is on and the file
// is open; otherwise it answers false (0).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/sync/lock.h"
#include "platform/win/types.h"
#include "scan/file_attr_record.h"
#include "scan/file_info_entry.h"

class FileInfoDb {
 public:
  // The six version names, in the order of the stored version text.
  static constexpr const char16_t* kVersionNames[6] = {u"FileDescription", u"ProductName",    u"CompanyName",
                                                        u"ProductVersion",  u"FileVersion",    u"OriginalFilename"};

  FileInfoDb() = default;
  ~FileInfoDb() { Close(); }
  FileInfoDb(const FileInfoDb&) = delete;
  FileInfoDb& operator=(const FileInfoDb&) = delete;

  // Opens the file (created, or cut or grown to its size), maps its index, frees entries whose
  // strings leave their slot and earlier entries of a repeated key, and ages every other entry
  // by one. Any failure deletes the file and leaves the database closed. A full path over 260
  // characters leaves it closed and deletes nothing. 1 when open.
  int Open();
  // Closes the file and unmaps the index (whose changes reach the file through the mapping).
  void Close();
  bool is_open() const { return open_.load() != 0; }

  // The path's signer name into `buffer` (`size` units with the terminator). A found entry is
  // counted as read (hits + 1, age 0) whatever follows; a stored empty name answers true and
  // leaves the buffer unchanged.
  bool ReadSignerName(const std::u16string& path, char16_t* buffer, std::uint32_t size);
  // The path's version strings: each stored non-empty value goes into `*map` under its name
  // (other names stay), `*no_version` 0; a file stored without version information empties the
  // map and sets `*no_version` to 1.
  bool ReadVersionInfo(const std::u16string& path, VersionMap* map, int* no_version);
  // Stores the signer name, or the version strings (none with `no_version` non-zero), of a path
  // that has none stored yet; a stored string is never replaced. Texts over 255 units, and a
  // second string that no longer fits the slot, are refused.
  bool WriteSignerName(const std::u16string& path, const char16_t* signer);
  bool WriteVersionInfo(const std::u16string& path, const VersionMap& map, int no_version);
  // Removes the path's entry (FileCacheDeleteRecord): the key comes from the caller's text as
  // given, then the caller's buffer is lower-cased in place. 1 when an entry was removed.
  int DeleteRecord(char16_t* path);

  const std::u16string& path() const { return path_; }

 private:
  enum class Which { kSigner, kVersion };
  bool Store(std::uint32_t key, Which which, const std::u16string& text);
  // Frees the 820 entries of highest age (lowest hits among equals, then lowest key). The file
  // lock is held.
  void EvictEntries();
  // Entry `index` counted as read and stored back; the entry as it now is.
  file_info::FileInfoDbEntry Touch(std::uint32_t index);
  bool ReadSlot(std::uint32_t index, std::uint8_t* slot);
  bool WriteSlot(std::uint32_t index, const std::uint8_t* slot);
  void FailOpen();

  std::u16string path_;
  std::atomic<int> open_{0};
  CLock file_lock_;
  win::HANDLE file_ = nullptr;
  std::uint8_t* view_ = nullptr;
  std::map<std::uint32_t, std::uint32_t> index_;  // key → entry
};

// Feature switch 8886 (bit 0x40 of the first switch word): the database's operations act.
bool FileInfoSwitchOn();
