// ObjectInfo: one file or process of an event (its object, subject or an ancestor), whose
// attributes are computed on first use and kept, plus the walk over an event's records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/match/file_attribute_source.h"

struct EventObjectSet;
struct SignerCache;

// Flags of ObjectInfo::flags.
namespace object_flags {
constexpr std::uint32_t kExists = 0x1;
constexpr std::uint32_t kMissing = 0x2;
constexpr std::uint32_t kPeImage = 0x4;
constexpr std::uint32_t kMd5Known = 0x8;
constexpr std::uint32_t kEngineTags = 0x20;
constexpr std::uint32_t kDigestCached = 0x40;
constexpr std::uint32_t kVerify = 0x100;
constexpr std::uint32_t kAncestorMark = 0x1000;
constexpr std::uint32_t kPathSet = 0x10000;
constexpr std::uint32_t kMd5LookedUp = 0x20000;
constexpr std::uint32_t kCatalogSignerLookedUp = 0x40000;
constexpr std::uint32_t kEngineTagsLookedUp = 0x80000;
constexpr std::uint32_t kTimesRead = 0x100000;
constexpr std::uint32_t kSizeRead = 0x200000;
constexpr std::uint32_t kVersionLoaded = 0x400000;
constexpr std::uint32_t kSignerLookedUp = 0x800000;
constexpr std::uint32_t kClassified = 0x1000000;
constexpr std::uint32_t kEngineVersionLookedUp = 0x2000000;
}  // namespace object_flags

// Roles of a record.
constexpr std::int32_t kRoleObject = 1;
constexpr std::int32_t kRoleSubject = 2;
// Ancestors take 3 to 6 (their slot index + 1).

// A record belongs to the deciding thread (no lock); the caches it consults lock inside. Fields
// are public: rule handlers read and write them as the record's owners. Attribute matching
// (CFileInfoEx) reads the record through IFileAttributeSource.
class ObjectInfo final : public IFileAttributeSource {
 public:
  // Every text empty, numbers and flags 0, no links; SetPath(path); cache key := `cache_key`
  // (the process id the record is made for, or -1 for none).
  ObjectInfo(std::int32_t role, const std::u16string& path, std::int32_t cache_key);
  // A record inside a parent chain is unlinked (its child then links to its parent and the
  // records behind are renumbered); a slot record destroys its whole parent chain.
  ~ObjectInfo();
  ObjectInfo(const ObjectInfo&) = delete;
  ObjectInfo& operator=(const ObjectInfo&) = delete;

  // A non-empty text becomes the path (System32 paths rewritten to Sysnative for a 32-bit
  // process on 64-bit Windows) and its part after the last backslash the file name.
  void SetPath(const std::u16string& text);
  // Appends a record of `path` at the end of this record's parent chain, with this record's
  // role, cache key -1 and `flags` OR-ed in: 0 added, 1 the chain is already 4 deep, 2 out of
  // memory, 3 empty path.
  int AddAncestor(const std::u16string& path, std::uint32_t flags);

  // Attributes: each computed once, then the kept value (file times are read on every call).
  bool Exists();
  bool IsPEFile();
  bool HasCachedDigest();
  // The digest; valid only when flag 0x8 is set afterwards.
  const std::array<std::uint8_t, 16>& GetMD5();
  const std::u16string& GetCatalogSigner(SignerCache* cache);
  bool HasCatalogSigner(SignerCache* cache);
  const std::u16string& GetSigner();
  const std::array<std::uint8_t, 151>& GetEngineTags();
  const std::u16string& GetEngineFileVersion();
  const std::u16string& GetCompanyName();
  const std::u16string& GetFileDescription();
  const std::u16string& GetProductVersion();
  void LoadVersionStrings();
  std::uint32_t GetFileSize();
  void GetFileTimes();

  // "FilePath", "FileCMD" (the command text, else the path), "FileName" and "FileSize" (decimal),
  // matched exactly; false for any other name.
  static bool GetBasicAttribute(std::u16string* out, ObjectInfo* record, const std::u16string& name);
  // A basic attribute, else the version string of that name (empty when absent).
  static std::u16string GetAttribute(ObjectInfo* record, const std::u16string& name);

  // IFileAttributeSource, on the attributes above: the digest of GetMD5 (copied only when it is
  // valid, flag 0x8), GetSigner, GetEngineFileVersion and GetAttribute.
  bool GetDigest(std::uint8_t digest[16]) override;
  std::u16string GetSignerText() override { return GetSigner(); }
  std::u16string GetEngineVersionText() override { return GetEngineFileVersion(); }
  std::u16string GetAttributeText(const std::u16string& name) override { return GetAttribute(this, name); }

  std::u16string cloud_name;
  std::u16string command_text;
  std::int32_t role = 0;
  std::int32_t chain_depth = 0;  // 0 for a slot record, 1 to 4 inside a parent chain
  std::u16string path;
  std::u16string file_name;
  std::u16string catalog_signer;
  std::u16string company_name;
  std::u16string file_description;
  std::u16string product_version;
  std::u16string signer;
  std::uint32_t file_size = 0;
  std::int64_t creation_time = 0;  // seconds since 1970 (UTC)
  std::int64_t access_time = 0;
  std::int64_t write_time = 0;
  // 0 not determined; 1 signed (a catalog or cached signer was found); others from the trust
  // caches.
  std::int32_t file_kind = 0;
  std::uint32_t flags = 0;
  std::array<std::uint8_t, 16> md5{};
  std::array<std::uint8_t, 151> engine_tags{};  // first byte: the tag count
  std::int32_t cache_key = -1;
  std::uint32_t driver_process_key = 0;
  ObjectInfo* parent = nullptr;  // next (older) record of the parent chain
  ObjectInfo* child = nullptr;   // back link inside the chain
  std::map<std::u16string, std::u16string> version_strings;
  std::u16string cloud_description;
  std::u16string engine_file_version;
};

// Every record of the set: with null the first occupied of slots 0 and 1 (slot 1 may be null);
// after a slot record the next slot while slots are occupied; after the last occupied slot the
// parent chains of the visited slots in slot order, each record of a chain in turn. Null at the
// end.
ObjectInfo* NextEventObject(ObjectInfo* current, EventObjectSet* set);

// Destroys the six slot records of the set (each with its parent chain) and empties the slots.
void ClearEventObjects(EventObjectSet* set);

// Counts the set's verified records and ORs 1 << file kind of each into `*kinds` (strict: only
// records whose digest or engine tags are known). Returns the count.
int CollectObjectKinds(EventObjectSet* set, bool strict, std::uint32_t* kinds);

// The engine file version text of a version word w: w >> 16, (w >> 8) & 0xFF and w & 0xFF in
// decimal, joined by dots.
std::u16string EngineFileVersionText(std::uint32_t word);

// Removes trailing white space; 0 for an empty text, else 1.
int TrimRight(std::u16string* text);
