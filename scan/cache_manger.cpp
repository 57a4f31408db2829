#include "scan/cache_manger.h"

#include <cstring>


namespace {

using namespace file_attr_flags;

// Copies a set string attribute out; its flag, or 0.
std::uint32_t CopyOut(std::uint32_t flags, std::uint32_t flag, const std::u16string& value, std::u16string* out) {
  if ((flags & flag) == 0 || out == nullptr) return 0;
  *out = value;
  return flag;
}

// Stores a string attribute that is not set yet.
void CopyIn(FileAttrRecord* r, std::uint32_t flag, std::u16string* field, const std::u16string* value) {
  if ((r->flags & flag) != 0 || value == nullptr) return;
  *field = *value;
  r->flags |= flag;
}

}  // namespace

std::uint32_t CCacheManger::GetAttribute(std::uint32_t key, const FileAttrRequest& q) {
  if (key == kNoKey) return 0;
  CAutoLock hold(attribute_lock_);
  auto it = attributes_.find(key);
  if (it == attributes_.end()) return 0;
  const FileAttrRecord& r = *it->second;
  switch (q.kind) {
    case kAttrMd5:
      if ((r.flags & kMd5) == 0 || q.md5 == nullptr) return 0;
      std::memcpy(q.md5, r.md5.data(), r.md5.size());
      return kMd5;
    case kAttrCatalogSigner:
      return CopyOut(r.flags, kCatalogSigner, r.catalog_signer, q.catalog_signer);
    case kAttrEngineTags:
      if ((r.flags & kEngineTags) == 0 || q.engine_tags == nullptr) return 0;
      std::memcpy(q.engine_tags, r.engine_tags.data(), r.engine_tags.size());
      return kEngineTags;
    case kAttrObjectPath:
      return CopyOut(r.flags, kObjectPath, r.object_path, q.object_path);
    case kAttrFileKind:
      if ((r.flags & kFileKind) == 0 || q.file_kind == nullptr) return 0;
      *q.file_kind = r.file_kind;
      return kFileKind;
    case kAttrEmbeddedSigner:
      return CopyOut(r.flags, kEmbeddedSigner, r.embedded_signer, q.embedded_signer);
    case kAttrVersionStrings:
      if (r.version_strings.empty() || q.version_strings == nullptr) return 0;
      *q.version_strings = r.version_strings;
      return 1;
    default:
      return 0;
  }
}

void CCacheManger::SetAttribute(std::uint32_t key, const FileAttrRequest& q) {
  if (key == kNoKey) return;
  CAutoLock hold(attribute_lock_);
  std::unique_ptr<FileAttrRecord>& slot = attributes_[key];
  if (!slot) slot = std::make_unique<FileAttrRecord>();
  FileAttrRecord* r = slot.get();
  switch (q.kind) {
    case kAttrMd5:
      if ((r->flags & kMd5) == 0 && q.md5 != nullptr) {
        std::memcpy(r->md5.data(), q.md5, r->md5.size());
        r->flags |= kMd5;
      }
      break;
    case kAttrCatalogSigner:
      CopyIn(r, kCatalogSigner, &r->catalog_signer, q.catalog_signer);
      break;
    case kAttrEngineTags:
      if ((r->flags & kEngineTags) == 0 && q.engine_tags != nullptr) {
        std::memcpy(r->engine_tags.data(), q.engine_tags, r->engine_tags.size());
        r->flags |= kEngineTags;
      }
      break;
    case kAttrObjectPath:
      CopyIn(r, kObjectPath, &r->object_path, q.object_path);
      break;
    case kAttrFileKind:
      if ((r->flags & kFileKind) == 0 && q.file_kind != nullptr) {
        r->file_kind = *q.file_kind;
        r->flags |= kFileKind;
      }
      break;
    case kAttrEmbeddedSigner:
      CopyIn(r, kEmbeddedSigner, &r->embedded_signer, q.embedded_signer);
      break;
    case kAttrVersionStrings:
      if (q.version_strings != nullptr && !q.version_strings->empty()) r->version_strings = *q.version_strings;
      break;
    default:
      break;
  }
}

void CCacheManger::RemoveObject(std::uint32_t key) {
  if (key == kNoKey) return;
  CAutoLock hold(attribute_lock_);
  attributes_.erase(key);
}

std::uint32_t CCacheManger::GetMd5(std::uint32_t key, std::uint8_t out[16]) {
  FileAttrRequest q;
  q.kind = kAttrMd5;
  q.md5 = out;
  return GetAttribute(key, q);
}

void CCacheManger::SetMd5(std::uint32_t key, const std::uint8_t md5[16]) {
  FileAttrRequest q;
  q.kind = kAttrMd5;
  q.md5 = const_cast<std::uint8_t*>(md5);
  SetAttribute(key, q);
}

std::uint32_t CCacheManger::GetCatalogSigner(std::uint32_t key, std::u16string* out) {
  FileAttrRequest q;
  q.kind = kAttrCatalogSigner;
  q.catalog_signer = out;
  return GetAttribute(key, q);
}

void CCacheManger::SetEngineTags(std::uint32_t key, const std::uint8_t tags[151]) {
  FileAttrRequest q;
  q.kind = kAttrEngineTags;
  q.engine_tags = const_cast<std::uint8_t*>(tags);
  SetAttribute(key, q);
}

std::uint32_t CCacheManger::GetObjectPath(std::uint32_t key, std::u16string* out) {
  FileAttrRequest q;
  q.kind = kAttrObjectPath;
  q.object_path = out;
  return GetAttribute(key, q);
}

std::uint32_t CCacheManger::GetFileKind(std::uint32_t key, std::int32_t* out) {
  FileAttrRequest q;
  q.kind = kAttrFileKind;
  q.file_kind = out;
  return GetAttribute(key, q);
}

std::uint32_t CCacheManger::GetVersionInfo(std::uint32_t key, VersionMap* out) {
  FileAttrRequest q;
  q.kind = kAttrVersionStrings;
  q.version_strings = out;
  return GetAttribute(key, q);
}

void CCacheManger::SetVersionInfo(std::uint32_t key, const VersionMap& map) {
  FileAttrRequest q;
  q.kind = kAttrVersionStrings;
  q.version_strings = const_cast<VersionMap*>(&map);
  SetAttribute(key, q);
}

void CCacheManger::Close() {
  {
    CAutoLock hold(attribute_lock_);
    attributes_.clear();
  }
  // The attribute lock is left before the database's own lock is taken.
  file_info_.Close();
}

extern "C" int FileCacheDeleteRecord(char16_t* path) { return CCacheManger::Instance()->DeleteFileInfoRecord(path); }
