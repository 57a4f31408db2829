// The attribute cache of CCacheManger: a map from a 32-bit object key (a process id) to the
// attribute record of its image, under one lock, filled and read by the event objects and
// dropped when the process exits; and the file-information database "FileInfo.db"
// (file_info_db.h), signer names and version strings by path kept across runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"
#include "scan/file_attr_record.h"
#include "scan/file_info_db.h"

class CCacheManger : public KVUtils::CSingleton<CCacheManger> {
 public:
  // The key that stands for no key: getters answer 0, setters do nothing.
  static constexpr std::uint32_t kNoKey = 0xFFFFFFFFu;

  CCacheManger() = default;

  // Nonzero (the kind's flag, 1 for version strings) with the value copied out when the key's
  // record has the request's kind set; else 0.
  std::uint32_t GetAttribute(std::uint32_t key, const FileAttrRequest& request);
  // Stores the request's value; a kind already set keeps its first value; an empty version map
  // changes nothing; a kind outside 1 to 7 leaves an empty record.
  void SetAttribute(std::uint32_t key, const FileAttrRequest& request);
  // Drops the key's record.
  void RemoveObject(std::uint32_t key);

  std::uint32_t GetMd5(std::uint32_t key, std::uint8_t out[16]);
  void SetMd5(std::uint32_t key, const std::uint8_t md5[16]);
  std::uint32_t GetCatalogSigner(std::uint32_t key, std::u16string* out);
  void SetEngineTags(std::uint32_t key, const std::uint8_t tags[151]);
  std::uint32_t GetObjectPath(std::uint32_t key, std::u16string* out);
  std::uint32_t GetFileKind(std::uint32_t key, std::int32_t* out);
  std::uint32_t GetVersionInfo(std::uint32_t key, VersionMap* out);
  void SetVersionInfo(std::uint32_t key, const VersionMap& map);

  // The file-information database (FileInfoDb): opened at the engine's Init, closed by Close.
  int OpenFileInfoDb() { return file_info_.Open(); }
  bool ReadSignerName(const std::u16string& path, char16_t* buffer, std::uint32_t size) {
    return file_info_.ReadSignerName(path, buffer, size);
  }
  bool ReadVersionInfo(const std::u16string& path, VersionMap* map, int* no_version) {
    return file_info_.ReadVersionInfo(path, map, no_version);
  }
  bool WriteSignerName(const std::u16string& path, const char16_t* signer) {
    return file_info_.WriteSignerName(path, signer);
  }
  bool WriteVersionInfo(const std::u16string& path, const VersionMap& map, int no_version) {
    return file_info_.WriteVersionInfo(path, map, no_version);
  }
  // FileCacheDeleteRecord: see FileInfoDb::DeleteRecord.
  int DeleteFileInfoRecord(char16_t* path) { return file_info_.DeleteRecord(path); }
  FileInfoDb& file_info() { return file_info_; }
  // Clears the attribute cache, then closes the file-information database.
  void Close();

  // 1 after the engine's Init, 2 after its UnInit; the cache's operations do not read it.
  std::atomic<std::int32_t> state{0};

 private:
  std::map<std::uint32_t, std::unique_ptr<FileAttrRecord>> attributes_;
  CLock attribute_lock_;
  FileInfoDb file_info_;  // its own file lock, never held with the attribute lock
};

// The library's export: drops a path from the file-information database, lower-casing the
// caller's zero-terminated path in place. 1 when an entry was removed, else 0.
extern "C" __attribute__((visibility("default"))) int FileCacheDeleteRecord(char16_t* path);
