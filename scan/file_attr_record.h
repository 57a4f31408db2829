// The attribute record of one object key (a process image's expensive attributes, kept for as
// long as the process lives) and the caller's request for one attribute of it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

using VersionMap = std::map<std::u16string, std::u16string>;

// The flags say which attributes are set; they are the bits of the event objects' flags.
namespace file_attr_flags {
constexpr std::uint32_t kObjectPath = 0x10000;
constexpr std::uint32_t kMd5 = 0x20000;
constexpr std::uint32_t kCatalogSigner = 0x40000;
constexpr std::uint32_t kEngineTags = 0x80000;
constexpr std::uint32_t kEmbeddedSigner = 0x800000;
constexpr std::uint32_t kFileKind = 0x1000000;
}  // namespace file_attr_flags

struct FileAttrRecord {
  std::uint32_t flags = 0;
  std::u16string catalog_signer;
  std::u16string embedded_signer;
  std::u16string object_path;
  std::array<std::uint8_t, 16> md5{};
  std::array<std::uint8_t, 151> engine_tags{};
  std::int32_t file_kind = 0;
  VersionMap version_strings;  // set when not empty
};

// The attribute kinds of a request.
enum FileAttrKind : std::uint32_t {
  kAttrMd5 = 1,
  kAttrCatalogSigner = 2,
  kAttrEngineTags = 3,
  kAttrObjectPath = 4,
  kAttrFileKind = 5,
  kAttrEmbeddedSigner = 6,
  kAttrVersionStrings = 7,
};

// One access: the kind, and the pointer of that kind (the others are not read).
struct FileAttrRequest {
  std::uint32_t kind = 0;
  std::uint8_t* md5 = nullptr;                // 16 bytes
  std::u16string* catalog_signer = nullptr;
  std::uint8_t* engine_tags = nullptr;        // 151 bytes
  std::u16string* object_path = nullptr;
  std::int32_t* file_kind = nullptr;
  std::u16string* embedded_signer = nullptr;
  VersionMap* version_strings = nullptr;
};
