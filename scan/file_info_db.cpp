#include "scan/file_info_db.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/feature_switches.h"
#include "foundation/sign/slow_calls.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/char_case.h"
#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/trust.h"

using namespace file_info;

namespace {

constexpr std::size_t kMaxPath = 260;
constexpr std::uint32_t kMaxText = 255;  // a length byte's largest value

// Counts the operation as slow when it took 500 ms or more.
class Measure {
 public:
  Measure() : start_(win::GetTickCount()) {}
  ~Measure() { file_facts::NoteCallFrom(start_); }

 private:
  win::DWORD start_;
};

std::u16string VersionText(const VersionMap& map, int no_version) {
  std::u16string text;
  if (no_version) return text;
  for (const char16_t* name : FileInfoDb::kVersionNames) {
    if (auto it = map.find(name); it != map.end()) text += it->second;
    text += u'\0';
  }
  return text;
}

std::uint16_t UnitAt(const std::uint8_t* slot, std::uint32_t unit) {
  return static_cast<std::uint16_t>(slot[2 * unit] | slot[2 * unit + 1] << 8);
}

}  // namespace

bool FileInfoSwitchOn() { return FeatureSwitchSet(0, kFileInfoCacheSwitchBit); }

int FileInfoDb::Open() {
  Measure measure;
  CAutoLock hold(file_lock_);
  if (open_.load()) return 1;
  index_.clear();
  std::u16string path = fshelper::PathHelper::GetAppDataFolder();
  path += u"Varnholt\\";
  if (path.back() != u'\\') path += u'\\';
  path += u"FileInfo.db";
  // The path buffer holds 260 characters: a longer one leaves the cache closed, and nothing is
  // deleted (the name would not be the file's).
  if (path.size() >= kMaxPath) {
    path_.clear();
    return 0;
  }
  path_ = path;

  file_ = win::CreateFileW(path_.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr, win::OPEN_ALWAYS,
                           win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == win::INVALID_HANDLE_VALUE) {
    file_ = nullptr;
    FailOpen();
    return 0;
  }
  win::LARGE_INTEGER size{};
  if (!win::GetFileSizeEx(file_, &size)) return FailOpen(), 0;
  if (size.QuadPart != kFileBytes) {
    win::LARGE_INTEGER end{};
    end.QuadPart = kFileBytes;
    if (!win::SetFilePointerEx(file_, end, nullptr, win::FILE_BEGIN) || !win::SetEndOfFile(file_)) {
      return FailOpen(), 0;
    }
  }
  const win::HANDLE mapping = win::CreateFileMappingW(file_, nullptr, win::PAGE_READWRITE, 0, kIndexBytes, nullptr);
  if (mapping == nullptr) return FailOpen(), 0;
  view_ = static_cast<std::uint8_t*>(win::MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0, kIndexBytes));
  win::CloseHandle(mapping);  // the view stays
  if (view_ == nullptr) return FailOpen(), 0;

  for (std::uint32_t i = 0; i < kEntryCount; ++i) {
    std::uint8_t* bytes = view_ + i * kEntryBytes;
    FileInfoDbEntry e = DecodeEntry(bytes);
    if (e.key == 0) continue;
    if (!e.Valid()) {
      e.key = 0;
    } else {
      e.age = AddAge(e.age);
      // A later entry of the same key wins; the earlier one is freed, so that every indexed
      // key owns exactly one entry.
      auto [it, added] = index_.try_emplace(e.key, i);
      if (!added) {
        FileInfoDbEntry earlier = DecodeEntry(view_ + it->second * kEntryBytes);
        earlier.key = 0;
        EncodeEntry(earlier, view_ + it->second * kEntryBytes);
        it->second = i;
      }
    }
    EncodeEntry(e, bytes);
  }
  open_.store(1);
  return 1;
}

void FileInfoDb::FailOpen() {
  if (view_) win::UnmapViewOfFile(view_);
  view_ = nullptr;
  if (file_) win::CloseHandle(file_);
  file_ = nullptr;
  index_.clear();
  open_.store(0);
  // The next start creates the file afresh.
  win::DeleteFileW(path_.c_str());
}

void FileInfoDb::Close() {
  // Nothing open: nothing to do (also at process exit, when no machine may be left).
  if (!open_.load()) return;
  Measure measure;
  CAutoLock hold(file_lock_);
  if (!open_.load()) return;
  open_.store(0);
  win::CloseHandle(file_);
  file_ = nullptr;
  win::UnmapViewOfFile(view_);
  view_ = nullptr;
  index_.clear();
}

FileInfoDbEntry FileInfoDb::Touch(std::uint32_t index) {
  FileInfoDbEntry e = DecodeEntry(view_ + index * kEntryBytes);
  e.hits = AddHit(e.hits);
  e.age = 0;
  EncodeEntry(e, view_ + index * kEntryBytes);
  return e;
}

bool FileInfoDb::ReadSlot(std::uint32_t index, std::uint8_t* slot) {
  win::LARGE_INTEGER at{};
  at.QuadPart = SlotOffset(index);
  win::DWORD done = 0;
  return win::SetFilePointerEx(file_, at, nullptr, win::FILE_BEGIN) &&
         win::ReadFile(file_, slot, kSlotBytes, &done, nullptr) && done == kSlotBytes;
}

bool FileInfoDb::WriteSlot(std::uint32_t index, const std::uint8_t* slot) {
  win::LARGE_INTEGER at{};
  at.QuadPart = SlotOffset(index);
  win::DWORD done = 0;
  return win::SetFilePointerEx(file_, at, nullptr, win::FILE_BEGIN) &&
         win::WriteFile(file_, slot, kSlotBytes, &done, nullptr) && done == kSlotBytes;
}

bool FileInfoDb::ReadSignerName(const std::u16string& path, char16_t* buffer, std::uint32_t size) {
  Measure measure;
  if (!FileInfoSwitchOn() || !open_.load() || buffer == nullptr) return false;
  const std::uint32_t key = KeyOf(path);
  CAutoLock hold(file_lock_);
  if (!open_.load()) return false;
  const auto it = index_.find(key);
  if (it == index_.end()) return false;
  const FileInfoDbEntry e = Touch(it->second);
  if ((e.flags & kSignerPresent) == 0) return false;
  if (e.signer_length == 0) return true;
  std::uint8_t slot[kSlotBytes] = {};
  if (!ReadSlot(it->second, slot)) return false;
  if (size < e.signer_length + 1u) return false;
  for (std::uint32_t u = 0; u < e.signer_length; ++u) buffer[u] = UnitAt(slot, e.signer_offset + u);
  buffer[e.signer_length] = 0;
  return true;
}

bool FileInfoDb::ReadVersionInfo(const std::u16string& path, VersionMap* map, int* no_version) {
  Measure measure;
  if (!FileInfoSwitchOn() || !open_.load() || map == nullptr || no_version == nullptr) return false;
  const std::uint32_t key = KeyOf(path);
  CAutoLock hold(file_lock_);
  if (!open_.load()) return false;
  const auto it = index_.find(key);
  if (it == index_.end()) return false;
  const FileInfoDbEntry e = Touch(it->second);
  if ((e.flags & kVersionPresent) == 0) return false;
  if (e.version_length == 0) {
    map->clear();
    *no_version = 1;
    return true;
  }
  std::uint8_t slot[kSlotBytes] = {};
  if (!ReadSlot(it->second, slot)) return false;
  std::u16string values[6];
  int found = 0;
  for (std::uint32_t u = 0; u < e.version_length && found < 6; ++u) {
    const char16_t c = UnitAt(slot, e.version_offset + u);
    if (c == 0) ++found;
    else values[found] += c;
  }
  if (found < 6) return false;
  for (int v = 0; v < 6; ++v) {
    if (!values[v].empty()) (*map)[kVersionNames[v]] = values[v];
  }
  *no_version = 0;
  return true;
}

bool FileInfoDb::WriteSignerName(const std::u16string& path, const char16_t* signer) {
  Measure measure;
  if (!FileInfoSwitchOn() || !open_.load() || signer == nullptr) return false;
  return Store(KeyOf(path), Which::kSigner, signer);
}

bool FileInfoDb::WriteVersionInfo(const std::u16string& path, const VersionMap& map, int no_version) {
  Measure measure;
  if (!FileInfoSwitchOn() || !open_.load()) return false;
  return Store(KeyOf(path), Which::kVersion, VersionText(map, no_version));
}

bool FileInfoDb::Store(std::uint32_t key, Which which, const std::u16string& text) {
  // A length byte cannot tell more than 255 units: such a text is refused.
  if (text.size() > kMaxText) return false;
  const auto n = static_cast<std::uint8_t>(text.size());
  std::vector<std::uint8_t> slot(kSlotBytes, 0);
  const std::uint8_t flag = which == Which::kSigner ? kSignerPresent : kVersionPresent;

  CAutoLock hold(file_lock_);
  if (!open_.load()) return false;
  std::uint32_t index = 0;
  FileInfoDbEntry e;
  const auto it = index_.find(key);
  const bool is_new = it == index_.end();
  if (is_new) {
    if (index_.size() >= kEntryCount) EvictEntries();
    bool free_found = false;
    for (std::uint32_t i = 0; i < kEntryCount && !free_found; ++i) {
      if (DecodeEntry(view_ + i * kEntryBytes).key == 0) {
        index = i;
        free_found = true;
      }
    }
    if (!free_found) return false;  // not reached: every non-free entry is indexed
    e.key = key;
    (which == Which::kSigner ? e.signer_length : e.version_length) = n;
  } else {
    index = it->second;
    e = DecodeEntry(view_ + index * kEntryBytes);
    if ((e.flags & flag) != 0) return false;  // a stored string is never replaced
    const std::uint32_t other_end = which == Which::kSigner ? e.version_offset + e.version_length
                                                            : e.signer_offset + e.signer_length;
    if (other_end + n > kSlotUnits) return false;
    const std::uint8_t other_length = which == Which::kSigner ? e.version_length : e.signer_length;
    if (which == Which::kSigner) {
      e.signer_offset = static_cast<std::uint8_t>(other_end);
      e.signer_length = n;
    } else {
      e.version_offset = static_cast<std::uint8_t>(other_end);
      e.version_length = n;
    }
    if (other_length != 0 && !ReadSlot(index, slot.data())) return false;
  }
  if (n > 0) {
    const std::uint32_t offset = which == Which::kSigner ? e.signer_offset : e.version_offset;
    for (std::uint32_t u = 0; u < n; ++u) {
      slot[2 * (offset + u)] = static_cast<std::uint8_t>(text[u]);
      slot[2 * (offset + u) + 1] = static_cast<std::uint8_t>(text[u] >> 8);
    }
    if (!WriteSlot(index, slot.data())) return false;
  }
  e.hits = AddHit(e.hits);
  e.flags |= flag;
  e.age = 0;
  EncodeEntry(e, view_ + index * kEntryBytes);
  if (is_new) index_[key] = index;
  return true;
}

void FileInfoDb::EvictEntries() {
  struct Candidate {
    std::uint32_t key;
    std::uint32_t index;
    FileInfoDbEntry entry;
  };
  std::vector<Candidate> order;
  order.reserve(index_.size());
  for (const auto& [key, index] : index_) order.push_back({key, index, DecodeEntry(view_ + index * kEntryBytes)});
  std::stable_sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
    if (a.entry.age != b.entry.age) return a.entry.age > b.entry.age;
    return a.entry.hits < b.entry.hits;
  });
  const std::size_t count = std::min<std::size_t>(kEvictCount, order.size());
  for (std::size_t i = 0; i < count; ++i) {
    index_.erase(order[i].key);
    FileInfoDbEntry freed = order[i].entry;
    freed.key = 0;  // the other fields and the slot stay until a store rewrites them
    EncodeEntry(freed, view_ + order[i].index * kEntryBytes);
  }
}

int FileInfoDb::DeleteRecord(char16_t* path) {
  Measure measure;
  if (!FileInfoSwitchOn() || !open_.load() || path == nullptr) return 0;
  // The key is taken from the caller's text before the caller's buffer is lowered in place, so
  // that a path with non-ASCII capitals finds the key its reads and stores used.
  const std::u16string_view text(path);
  const std::uint32_t key = KeyOf(text);
  win::CharLowerBuffW(path, static_cast<win::DWORD>(text.size()));
  CAutoLock hold(file_lock_);
  if (!open_.load()) return 0;
  const auto it = index_.find(key);
  if (it == index_.end()) return 0;
  FileInfoDbEntry e = DecodeEntry(view_ + it->second * kEntryBytes);
  e.key = 0;
  EncodeEntry(e, view_ + it->second * kEntryBytes);
  index_.erase(it);
  return 1;
}
