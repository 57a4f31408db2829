// ObjectInfo's attributes, each computed on first use and kept: from the record itself, the
// attribute cache by process id, the file-information cache by path, and finally the file.
#include "engine/object_info.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <new>
#include <vector>

#include "engine/match_context.h"
#include "foundation/text/ascii_case.h"
#include "foundation/sign/file_sign_hlp.h"
#include "foundation/sign/md5_hlp.h"
#include "foundation/sign/trojan_cache.h"
#include "foundation/sys/sys_redirect.h"
#include "scan/cloud_manager.h"
#include "platform/libs/tessel/file_helper.h"
#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/version_info.h"
#include "scan/cache_manger.h"
#include "scan/wex_sign_maker.h"

namespace {

using namespace object_flags;

// The attribute cache, by process id (-1: no key, nothing cached).
CCacheManger* Attributes() { return CCacheManger::Instance(); }
std::uint32_t Key(std::int32_t key) { return static_cast<std::uint32_t>(key); }

bool CachedString(std::int32_t key, std::uint32_t kind, std::u16string* out) {
  FileAttrRequest q;
  q.kind = kind;
  (kind == kAttrCatalogSigner ? q.catalog_signer : q.embedded_signer) = out;
  return Attributes()->GetAttribute(Key(key), q) != 0;
}

void CacheString(std::int32_t key, std::uint32_t kind, const std::u16string& value) {
  FileAttrRequest q;
  q.kind = kind;
  (kind == kAttrCatalogSigner ? q.catalog_signer : q.embedded_signer) = const_cast<std::u16string*>(&value);
  Attributes()->SetAttribute(Key(key), q);
}

bool CachedDigest(std::int32_t key, std::array<std::uint8_t, 16>* out) {
  return Attributes()->GetMd5(Key(key), out->data()) != 0;
}

// FILETIME of 1 January 1970, and FILETIME units per second.
constexpr std::int64_t kUnixEpochFileTime = 116444736000000000LL;
constexpr std::int64_t kFileTimeUnitsPerSecond = 10000000LL;

// The version names read from a file's version resource, in the order they are asked for.
constexpr const char16_t* kVersionNames[] = {u"FileDescription", u"ProductName",  u"CompanyName",
                                             u"ProductVersion",  u"FileVersion", u"OriginalFilename"};

// Runs `op` with WOW64 file-system redirection off when the path is the regedit path, so that
// the 64-bit regedit is the file examined.
template <class Op>
auto WithRegeditRule(const std::u16string& path, Op op) {
  void* saved = nullptr;
  const bool switched = IsRedirectedRegeditPath(path) && DisableFsRedirection(&saved);
  auto result = op();
  if (switched) RevertFsRedirection(saved);
  return result;
}

// The two halves are joined as unsigned before the epoch is subtracted. 116444736010000000 gives
// 1; a zero FILETIME gives -11644473600, so times before 1970 come out negative.
std::int64_t FileTimeToUnixSeconds(const win::FILETIME& t) {
  const std::int64_t v = static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                                   t.dwLowDateTime);
  return (v - kUnixEpochFileTime) / kFileTimeUnitsPerSecond;
}

// The long form of a short ("8.3") path when it has 1 to 260 characters.
bool LongPathOf(const std::u16string& path, std::u16string* out) {
  // GetLongPathNameW returns 0 on failure and the needed size when the buffer is too small. A
  // result above MAX_PATH therefore means that the buffer holds no usable path, and *out stays
  // unchanged.
  char16_t buffer[win::MAX_PATH + 1] = {};
  const win::DWORD n = win::GetLongPathNameW(path.c_str(), buffer, win::MAX_PATH + 1);
  if (n == 0 || n > win::MAX_PATH) return false;
  *out = buffer;
  return true;
}

// Returns a reference, so the fallback has to be a static string that outlives the call. Using
// find keeps an absent name from being inserted into the map.
const std::u16string& Lookup(const std::map<std::u16string, std::u16string>& map, const char16_t* name) {
  static const std::u16string kEmpty;
  auto it = map.find(name);
  return it == map.end() ? kEmpty : it->second;
}

// The loop body runs before the test, so 0 yields "0" and not an empty string.
std::u16string Decimal(std::uint32_t v) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v != 0);
  return digits;
}

// "\StringFileInfo\%04x%04x\%s": the query of one version string of a translation.
std::u16string StringQuery(unsigned language, unsigned code_page, const char16_t* name) {
  // Each word becomes four lower-case hex digits, highest first: language 0x0409 and code page
  // 0x04b0 give "\StringFileInfo\040904b0\" before the name.
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string q = u"\\StringFileInfo\\";
  for (unsigned word : {language, code_page}) {
    for (int shift = 12; shift >= 0; shift -= 4) q += kHex[(word >> shift) & 0xF];
  }
  q += u'\\';
  q += name;
  if (q.size() > 259) q.resize(259);
  return q;
}

// The slot record that a chain record hangs from.
ObjectInfo* SlotRecordOf(ObjectInfo* r) {
  while (r->child != nullptr) r = r->child;
  // A chain record points through `child` to the record it was added behind; the slot record is
  // the one without a child.
  return r;
}

}  // namespace

// The upper 16 bits are the first part and the two low bytes the others: 0x000A0203 gives
// "10.2.3", and 0 gives "0.0.0".
std::u16string EngineFileVersionText(std::uint32_t w) {
  return Decimal(w >> 16) + u'.' + Decimal((w >> 8) & 0xFFu) + u'.' + Decimal(w & 0xFFu);
}

// A key of -1 means that there is no process id to look up, and the attribute cache is then
// skipped by all getters.
ObjectInfo::ObjectInfo(std::int32_t role_value, const std::u16string& path_text, std::int32_t key)
    : role(role_value) {
  SetPath(path_text);
  cache_key = key;
}

// `parent` leads away from the slot record and `child` back towards it, so a null child tells that
// this is the slot record and decides between unlinking one record and freeing the whole chain.
ObjectInfo::~ObjectInfo() {
  if (child != nullptr) {
    // Inside a chain: the child links past this record, and the records behind move up.
    child->parent = parent;
    // The last record of a chain has no parent; then only the child's link changes. With depths 0,
    // 1, 2, 3, deleting the record at 1 renumbers the two behind it to 1 and 2.
    if (parent != nullptr) parent->child = child;
    std::int32_t depth = child->chain_depth + 1;
    for (ObjectInfo* r = parent; r != nullptr; r = r->parent) r->chain_depth = depth++;
  } else {
    // A slot record owns its chain. Each record is detached before it is deleted, so that its
    // own destructor finds no links.
    ObjectInfo* r = parent;
    while (r != nullptr) {
      // Read before the links are cleared, since the way to the rest of the chain is lost
      // afterwards.
      ObjectInfo* next = r->parent;
      r->child = nullptr;
      r->parent = nullptr;
      delete r;
      r = next;
    }
  }
  parent = nullptr;
  child = nullptr;
}

void ObjectInfo::SetPath(const std::u16string& text) {
  if (text.empty()) return;
  // The rewriter works in place on a path buffer.
  char16_t buffer[win::MAX_PATH + 1] = {};
  if (text.size() <= win::MAX_PATH) {
    text.copy(buffer, text.size());
    CSysRedirect::Instance()->System32ToSysnative(buffer, win::MAX_PATH + 1);
    path = buffer;
  } else {
    path = text;
  }
  const std::size_t slash = path.find_last_of(u'\\');
  file_name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  flags |= kPathSet;
}

// Appends at the far end of the chain and returns 0 when added, 1 when the chain is full, 2 when
// allocation fails and 3 for an empty path.
int ObjectInfo::AddAncestor(const std::u16string& ancestor_path, std::uint32_t extra_flags) {
  if (ancestor_path.empty()) return 3;
  ObjectInfo* last = this;
  while (last->parent != nullptr) {
    // A record at depth 3 that already has a parent means that depth 4 is taken, so a slot record
    // gets at most four ancestors. The check after the loop covers a call made on the depth-4
    // record itself.
    if (last->chain_depth >= 3) return 1;
    last = last->parent;
  }
  if (last->chain_depth >= 4) return 1;
  // The new record takes over the role but gets key -1: the process id of this record must not
  // lend its cached attributes to another program's file.
  ObjectInfo* record = new (std::nothrow) ObjectInfo(role, ancestor_path, -1);
  if (record == nullptr) return 2;
  record->chain_depth = last->chain_depth + 1;
  record->flags |= extra_flags;
  record->child = last;
  last->parent = record;
  return 0;
}

// Both answers are kept, so a file created after a negative answer is still reported as missing
// here, unless GetMD5 succeeds later and adds kExists.
bool ObjectInfo::Exists() {
  if ((flags & (kExists | kMissing)) == 0) {
    const bool exists = WithRegeditRule(
        path, [this] { return win::GetFileAttributesW(path.c_str()) != win::INVALID_FILE_ATTRIBUTES; });
    flags |= exists ? kExists : kMissing;
  }
  return (flags & kExists) != 0;
}

bool ObjectInfo::IsPEFile() {
  if ((flags & kPeImage) != 0) return true;
  if (!Exists()) return false;
  // Only a positive answer is kept: a file being written may become an image later.
  if (WithRegeditRule(path, [this] { return fshelper::filehelper::KVIsPEFile(path.c_str()) != win::FALSE; })) {
    flags |= kPeImage;
  }
  return (flags & kPeImage) != 0;
}

bool ObjectInfo::HasCachedDigest() {
  if ((flags & kDigestCached) == 0 && cache_key != -1) {
    std::array<std::uint8_t, 16> cached{};
    if (CachedDigest(cache_key, &cached)) flags |= kDigestCached;
  }
  return (flags & kDigestCached) != 0;
}

const std::array<std::uint8_t, 16>& ObjectInfo::GetMD5() {
  if ((flags & kMd5LookedUp) == 0) {
    flags |= kMd5LookedUp;
    if (cache_key != -1 && CachedDigest(cache_key, &md5)) {
      flags |= kMd5Known | kExists;
    } else if (!path.empty() && CHipsMd5Hlp::Instance()->GetFileMD5(path, md5.data())) {
      flags |= kMd5Known | kExists;
      if (cache_key != -1) Attributes()->SetMd5(Key(cache_key), md5.data());
    }
  }
  return md5;
}

const std::u16string& ObjectInfo::GetCatalogSigner(SignerCache* signer_cache) {
  if ((flags & kCatalogSignerLookedUp) == 0) {
    flags |= kCatalogSignerLookedUp;
    if (cache_key == -1 || !Attributes()->GetCatalogSigner(Key(cache_key), &catalog_signer)) {
      std::u16string name;
      if (!path.empty() && CHipsFileSignHlp::Instance()->GetTrustedSigner(signer_cache, path, &name)) {
        catalog_signer = name;
      }
      if (cache_key != -1) CacheString(cache_key, kAttrCatalogSigner, catalog_signer);
    }
    if (!catalog_signer.empty()) file_kind = 1;
  }
  return catalog_signer;
}

bool ObjectInfo::HasCatalogSigner(SignerCache* signer_cache) { return !GetCatalogSigner(signer_cache).empty(); }

const std::u16string& ObjectInfo::GetSigner() {
  if ((flags & kSignerLookedUp) == 0) {
    flags |= kSignerLookedUp;
    if ((flags & kCatalogSignerLookedUp) != 0 && !catalog_signer.empty()) {
      signer = catalog_signer;
    } else if (cache_key != -1 && CachedString(cache_key, kAttrEmbeddedSigner, &signer)) {
      // Cached from an earlier decision of the same process.
    } else {
      std::u16string cached_catalog;
      char16_t name[win::MAX_PATH] = {};
      char16_t stored[259] = {};
      if (cache_key != -1 && Attributes()->GetCatalogSigner(Key(cache_key), &cached_catalog) &&
          !cached_catalog.empty()) {
        signer = cached_catalog;
        file_kind = 1;
      } else if (!path.empty() && Attributes()->ReadSignerName(path, stored, 259)) {
        // From the file-information cache.
        signer = stored;
      } else if (!path.empty() && CHipsFileSignHlp::Instance()->GetEmbeddedSigner(path.c_str(), name)) {
        signer = name;
        Attributes()->WriteSignerName(path, signer.c_str());
      }
    }
    if (cache_key != -1) CacheString(cache_key, kAttrEmbeddedSigner, signer);
  }
  return signer;
}

const std::array<std::uint8_t, 151>& ObjectInfo::GetEngineTags() {
  if ((flags & kEngineTagsLookedUp) == 0 && GetFileSize() <= CCloudManager::Instance()->size_limit()) {
    FileAttrRequest tags;
    tags.kind = kAttrEngineTags;
    tags.engine_tags = engine_tags.data();
    if (cache_key != -1 && Attributes()->GetAttribute(Key(cache_key), tags) != 0) {
      flags |= kEngineTagsLookedUp | kEngineTags;
    } else {
      flags |= kEngineTagsLookedUp;
      const std::uint32_t count =
          path.empty() ? 0 : CWexSignMaker::Instance()->PackEngineTags(path.c_str(), engine_tags.data());
      if (count >= 1 && count <= CWexSignMaker::kMaxTags) {
        flags |= kEngineTags;
        if (cache_key != -1) Attributes()->SetEngineTags(Key(cache_key), engine_tags.data());
      }
    }
  }
  return engine_tags;
}

const std::u16string& ObjectInfo::GetEngineFileVersion() {
  if ((flags & kEngineVersionLookedUp) == 0) {
    flags |= kEngineVersionLookedUp;
    std::u16string file = path;
    if (file.find(u'~') != std::u16string::npos) {
      std::u16string longer;
      if (LongPathOf(file, &longer) && !longer.empty()) {
        file = longer;
      }
    }
    std::uint32_t w = 0;
    CTroJanCache::Instance()->GetFileVersion(file, &w);
    engine_file_version = EngineFileVersionText(w);
  }
  return engine_file_version;
}

void ObjectInfo::LoadVersionStrings() {
  if (path.empty()) return;
  VersionMap map;
  int no_version = 0;
  bool have_map = false;
  if (Attributes()->ReadVersionInfo(path, &map, &no_version)) {
    // The file-information cache knows the file: without version information nothing more
    // happens (and a later call asks again).
    if (no_version) return;
    have_map = true;
  } else {
    win::DWORD handle = 0;
    const win::DWORD size = win::GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) {
      Attributes()->WriteVersionInfo(path, {}, 1);
      return;
    }
    std::vector<std::uint8_t> block(size);
    if (!win::GetFileVersionInfoW(path.c_str(), handle, size, block.data())) return;
    void* translations = nullptr;
    win::UINT translations_size = 0;
    if (!win::VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &translations, &translations_size)) {
      return;
    }
    const auto* words = static_cast<const std::uint8_t*>(translations);
    for (win::UINT t = 0; t + 4 <= translations_size; t += 4) {
      const unsigned language = words[t] | (words[t + 1] << 8);
      const unsigned code_page = words[t + 2] | (words[t + 3] << 8);
      for (const char16_t* name : kVersionNames) {
        const std::u16string query = StringQuery(language, code_page, name);
        void* value = nullptr;
        win::UINT units = 0;
        if (win::VerQueryValueW(block.data(), query.c_str(), &value, &units) && value != nullptr) {
          map[name] = std::u16string(static_cast<const char16_t*>(value));
        }
      }
    }
    Attributes()->WriteVersionInfo(path, map, 0);
    have_map = true;
  }
  if (have_map) {
    version_strings = std::move(map);
    company_name = Lookup(version_strings, u"CompanyName");
    file_description = Lookup(version_strings, u"FileDescription");
    product_version = Lookup(version_strings, u"ProductVersion");
    if (cache_key != -1) Attributes()->SetVersionInfo(Key(cache_key), version_strings);
    flags |= kVersionLoaded;
  }
}

namespace {

// The version map of the record made available: from the record, the attribute cache, or the
// file.
void EnsureVersionStrings(ObjectInfo* r) {
  if ((r->flags & kVersionLoaded) != 0) return;
  if (r->cache_key != -1 && Attributes()->GetVersionInfo(Key(r->cache_key), &r->version_strings)) {
    r->company_name = Lookup(r->version_strings, u"CompanyName");
    r->file_description = Lookup(r->version_strings, u"FileDescription");
    r->product_version = Lookup(r->version_strings, u"ProductVersion");
    r->flags |= kVersionLoaded;
    return;
  }
  r->LoadVersionStrings();
}

}  // namespace

// Empty when the file has no such string. The reference points into the record and is valid only
// as long as the record is.
const std::u16string& ObjectInfo::GetCompanyName() {
  EnsureVersionStrings(this);
  return company_name;
}

const std::u16string& ObjectInfo::GetFileDescription() {
  EnsureVersionStrings(this);
  return file_description;
}

const std::u16string& ObjectInfo::GetProductVersion() {
  EnsureVersionStrings(this);
  return product_version;
}

std::uint32_t ObjectInfo::GetFileSize() {
  if ((flags & kSizeRead) == 0 && !path.empty()) {
    // The record keeps 32 bits: a larger file counts as 0xFFFFFFFF bytes, so that it still
    // compares as large (its low 32 bits alone could read as a small file).
    const win::ULONGLONG size =
        WithRegeditRule(path, [this] { return fshelper::filehelper::KVGetFileSizeEx(path.c_str()); });
    // A file of 4 GiB plus 10 bytes would keep 10 if cut to 32 bits; the cap stores 0xFFFFFFFF
    // instead.
    file_size = static_cast<std::uint32_t>(std::min<win::ULONGLONG>(size, 0xFFFFFFFFu));
    flags |= kSizeRead;
  }
  return file_size;
}

// Unlike the attributes that are looked up once, the times are read anew on each call; kTimesRead
// is set here but not tested.
void ObjectInfo::GetFileTimes() {
  if (path.empty()) return;
  win::FILETIME created{}, accessed{}, written{};
  fshelper::filehelper::KVGetFileTimeFlex(path.c_str(), &created, &accessed, &written);
  creation_time = FileTimeToUnixSeconds(created);
  access_time = FileTimeToUnixSeconds(accessed);
  write_time = FileTimeToUnixSeconds(written);
  flags |= kTimesRead;
}

// False means a null argument or a name outside these four, with *out unchanged. GetAttribute uses
// that answer to go on to the version strings. Names must match in case.
bool ObjectInfo::GetBasicAttribute(std::u16string* out, ObjectInfo* r, const std::u16string& name) {
  if (r == nullptr || out == nullptr) return false;
  if (name == u"FilePath") {
    *out = r->path;
  } else if (name == u"FileCMD") {
    *out = r->command_text.empty() ? r->path : r->command_text;
  } else if (name == u"FileName") {
    *out = r->file_name;
  } else if (name == u"FileSize") {
    *out = Decimal(r->GetFileSize());
  } else {
    return false;
  }
  return true;
}

bool ObjectInfo::GetDigest(std::uint8_t digest[16]) {
  const std::array<std::uint8_t, 16>& md5_bytes = GetMD5();
  if ((flags & kMd5Known) == 0) return false;
  std::memcpy(digest, md5_bytes.data(), md5_bytes.size());
  return true;
}

// The basic names come first, so asking for a path or size does not load version data. An unknown
// name and a null record both give an empty string.
std::u16string ObjectInfo::GetAttribute(ObjectInfo* r, const std::u16string& name) {
  std::u16string out;
  if (r == nullptr) return out;
  if (GetBasicAttribute(&out, r, name)) return out;
  EnsureVersionStrings(r);
  auto it = r->version_strings.find(name);
  return it == r->version_strings.end() ? std::u16string() : it->second;
}

// ---- Walks over an event's records ----

ObjectInfo* NextEventObject(ObjectInfo* current, EventObjectSet* set) {
  // The walk keeps no state: the position is worked out from `current` each time. It visits the
  // occupied slots first and then the chains slot by slot: with object O and subject S whose chain
  // is A1, A2, the order is O, S, A1, A2, null.
  if (set == nullptr) return nullptr;
  ObjectInfo* const* slots = set->objects;
  if (current == nullptr) return slots[0] != nullptr ? slots[0] : slots[1];
  // The slots that the walk visits: from slot 0 (or 1 when 0 is empty) while occupied.
  const int first = slots[0] != nullptr ? 0 : 1;
  // The first empty slot ends the range, so a record stored behind a gap is not visited.
  int last = first;
  while (last + 1 < 6 && slots[last + 1] != nullptr) ++last;

  int position = -1;
  for (int i = first; i <= last; ++i) {
    if (slots[i] == current) position = i;
  }
  int chains_from;
  if (position >= 0) {
    if (position < last) return slots[position + 1];
    chains_from = first;
  } else {
    // `current` is a chain record here. At the end of its chain the search resumes at the slot
    // after its owner; the start value 6 ends the walk when the owner is not among the visited
    // slots.
    if (current->parent != nullptr) return current->parent;
    ObjectInfo* owner = SlotRecordOf(current);
    chains_from = 6;
    for (int i = first; i <= last; ++i) {
      if (slots[i] == owner) chains_from = i + 1;
    }
  }
  for (int i = chains_from; i <= last; ++i) {
    if (slots[i] != nullptr && slots[i]->parent != nullptr) return slots[i]->parent;
  }
  return nullptr;
}

void ClearEventObjects(EventObjectSet* set) {
  if (set == nullptr) return;
  // Taken by reference so that the slots really become null and the set can be filled again.
  // Deleting a slot record also frees its chain; the set itself stays with the caller.
  for (ObjectInfo*& slot : set->objects) {
    delete slot;
    slot = nullptr;
  }
}

int CollectObjectKinds(EventObjectSet* set, bool strict, std::uint32_t* kinds) {
  int count = 0;
  for (ObjectInfo* r = NextEventObject(nullptr, set); r != nullptr; r = NextEventObject(r, set)) {
    if ((r->flags & kVerify) == 0) continue;
    if (!r->IsPEFile() && (r->flags & kDigestCached) == 0) {
      std::array<std::uint8_t, 16> cached{};
      if (r->cache_key == -1 || !CachedDigest(r->cache_key, &cached)) continue;
      r->flags |= kDigestCached;
    }
    if (strict && (r->flags & (kMd5Known | kEngineTags)) == 0) {
      const unsigned tags = r->engine_tags[0];
      if ((r->flags & kEngineTagsLookedUp) == 0 || tags < 1 || tags > 30) continue;
      r->flags |= kEngineTags;
    }
    if (r->role == kRoleSubject && r->chain_depth == 0 && (r->file_kind == 1 || r->file_kind == 5)) {
      bool marked = false;
      for (ObjectInfo* a = r->parent; a != nullptr; a = a->parent) marked |= (a->flags & kAncestorMark) != 0;
      if (marked) continue;
    }
    if (r->role == kRoleSubject && r->chain_depth > 0 && (r->flags & kAncestorMark) != 0) {
      const ObjectInfo* owner = SlotRecordOf(r);
      if (owner->file_kind != 1 && owner->file_kind != 5) continue;
    }
    if (kinds != nullptr) *kinds |= 1u << (static_cast<std::uint32_t>(r->file_kind) & 31);
    ++count;
  }
  return count;
}

// Returns 1 for non-empty input even if nothing was cut, so the result does not tell whether the
// text changed. Text made of white space alone becomes empty and still gives 1.
int TrimRight(std::u16string* text) {
  if (text == nullptr || text->empty()) return 0;
  while (!text->empty() && std::iswspace(static_cast<wint_t>(text->back()))) text->pop_back();
  return 1;
}
