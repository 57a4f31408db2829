// Test helper: builds the bytes of small PE32 images, with or without a version resource, and
// lets a test damage any field, so that the PE test and the version-information reader can be
// run against real and hostile files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pe_testing {

inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// One node of a version block: key, value and children, laid out with 32-bit alignment.
struct VersionNode {
  std::u16string key;
  std::uint16_t type = 1;          // 1 text, 0 binary
  std::vector<std::uint8_t> value;  // text: the units with their NUL
  std::uint16_t value_length = 0;  // characters for text, bytes for binary
  std::vector<VersionNode> children;
};

inline VersionNode TextNode(const std::u16string& key, const std::u16string& text) {
  VersionNode n;
  n.key = key;
  n.type = 1;
  for (char16_t c : text + u'\0') {
    n.value.push_back(static_cast<std::uint8_t>(c));
    n.value.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  n.value_length = static_cast<std::uint16_t>(text.size() + 1);
  return n;
}

inline std::vector<std::uint8_t> Serialize(const VersionNode& n) {
  std::vector<std::uint8_t> b(6, 0);
  for (char16_t c : n.key + u'\0') {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  while (b.size() % 4) b.push_back(0);
  b.insert(b.end(), n.value.begin(), n.value.end());
  for (const VersionNode& child : n.children) {
    while (b.size() % 4) b.push_back(0);
    const std::vector<std::uint8_t> c = Serialize(child);
    b.insert(b.end(), c.begin(), c.end());
  }
  Put16(b, 0, static_cast<std::uint32_t>(b.size()));
  Put16(b, 2, n.value_length);
  Put16(b, 4, n.type);
  return b;
}

// A version block with one translation (0x0409, 0x04b0) and the given strings.
inline std::vector<std::uint8_t> VersionBlock(const std::vector<std::pair<std::u16string, std::u16string>>& strings) {
  VersionNode root;
  root.key = u"VS_VERSION_INFO";
  root.type = 0;
  root.value.assign(52, 0);
  Put32(root.value, 0, 0xFEEF04BD);
  root.value_length = 52;
  VersionNode table;
  table.key = u"040904b0";
  for (const auto& [name, text] : strings) table.children.push_back(TextNode(name, text));
  VersionNode string_info;
  string_info.key = u"StringFileInfo";
  string_info.children.push_back(table);
  VersionNode translation;
  translation.key = u"Translation";
  translation.type = 0;
  translation.value = {0x09, 0x04, 0xb0, 0x04};
  translation.value_length = 4;
  VersionNode var_info;
  var_info.key = u"VarFileInfo";
  var_info.children.push_back(translation);
  root.children = {string_info, var_info};
  return Serialize(root);
}

// Sets the file version of a block made by VersionBlock (its fixed information follows the
// 6-byte header and the aligned key "VS_VERSION_INFO").
inline void SetFixedFileVersion(std::vector<std::uint8_t>& block, std::uint32_t ms, std::uint32_t ls) {
  constexpr std::size_t kFixedInfo = 40;
  Put32(block, kFixedInfo + 8, ms);
  Put32(block, kFixedInfo + 12, ls);
}

// Offsets of the image that PeImage lays out, for tests that damage fields.
constexpr std::size_t kNtHeaders = 64;
constexpr std::size_t kOptionalHeader = kNtHeaders + 24;
constexpr std::size_t kSectionTable = kOptionalHeader + 224;
constexpr std::size_t kResourceRaw = 0x200;
constexpr std::uint32_t kResourceRva = 0x1000;
// Within the resource section: the three directories, the data entry, then the block.
constexpr std::size_t kDataEntry = 3 * 24;
constexpr std::size_t kBlock = kDataEntry + 16;

// The optional header's size and the offset of its data directories, for PE32 and PE32+.
constexpr std::size_t kOptionalHeaderSize32 = 224;
constexpr std::size_t kOptionalHeaderSize64 = 240;
constexpr std::size_t kDataDirectories32 = 96;
constexpr std::size_t kDataDirectories64 = 112;

// A PE32 image (PE32+ with `pe32_plus`) with one ".rsrc" section; with a non-empty `block` the
// section holds a version resource (type 16, name 1, language 0x409) whose data is the block.
inline std::vector<std::uint8_t> PeImage(const std::vector<std::uint8_t>& block, bool pe32_plus = false) {
  const std::size_t optional_size = pe32_plus ? kOptionalHeaderSize64 : kOptionalHeaderSize32;
  const std::size_t directories = kOptionalHeader + (pe32_plus ? kDataDirectories64 : kDataDirectories32);
  const std::size_t section_table = kOptionalHeader + optional_size;
  std::vector<std::uint8_t> b(kResourceRaw, 0);
  Put16(b, 0, 0x5A4D);
  Put32(b, 60, kNtHeaders);
  Put32(b, kNtHeaders, 0x00004550);
  Put16(b, kNtHeaders + 4, pe32_plus ? 0x8664 : 0x14C);
  Put16(b, kNtHeaders + 6, 1);
  Put16(b, kNtHeaders + 20, static_cast<std::uint32_t>(optional_size));
  Put16(b, kNtHeaders + 22, pe32_plus ? 0x0022 : 0x0102);
  Put16(b, kOptionalHeader, pe32_plus ? 0x20B : 0x10B);
  // Section and file alignment, image and header sizes: what signing tools check.
  Put32(b, kOptionalHeader + 32, 0x1000);
  Put32(b, kOptionalHeader + 36, 0x200);
  Put32(b, kOptionalHeader + 60, static_cast<std::uint32_t>(kResourceRaw));
  Put16(b, kOptionalHeader + 68, 2);
  Put32(b, directories - 4, 16);
  std::vector<std::uint8_t> rsrc;
  if (!block.empty()) {
    // Three one-entry directories: type 16 -> name 1 -> language 0x409 -> the data entry.
    for (int level = 0; level < 3; ++level) {
      const std::size_t dir = 24 * level;
      rsrc.resize(dir + 24, 0);
      Put16(rsrc, dir + 14, 1);
      const std::uint32_t ids[3] = {16, 1, 0x409};
      Put32(rsrc, dir + 16, ids[level]);
      Put32(rsrc, dir + 20, level < 2 ? (0x80000000u | static_cast<std::uint32_t>(24 * (level + 1)))
                                      : static_cast<std::uint32_t>(kDataEntry));
    }
    rsrc.resize(kBlock, 0);
    Put32(rsrc, kDataEntry, kResourceRva + static_cast<std::uint32_t>(kBlock));
    Put32(rsrc, kDataEntry + 4, static_cast<std::uint32_t>(block.size()));
    rsrc.insert(rsrc.end(), block.begin(), block.end());
    while (rsrc.size() % 0x200) rsrc.push_back(0);
    Put32(b, directories + 16, kResourceRva);
    Put32(b, directories + 20, static_cast<std::uint32_t>(rsrc.size()));
  }
  if (rsrc.empty()) rsrc.assign(0x200, 0);
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (int i = 0; i < 8; ++i) b[section_table + i] = static_cast<std::uint8_t>(name[i]);
  Put32(b, section_table + 8, static_cast<std::uint32_t>(rsrc.size()));
  Put32(b, section_table + 12, kResourceRva);
  Put32(b, section_table + 16, static_cast<std::uint32_t>(rsrc.size()));
  Put32(b, section_table + 20, static_cast<std::uint32_t>(kResourceRaw));
  Put32(b, section_table + 36, 0x40000040u);
  Put32(b, kOptionalHeader + 56, kResourceRva + static_cast<std::uint32_t>((rsrc.size() + 0xFFF) & ~0xFFFu));
  b.insert(b.end(), rsrc.begin(), rsrc.end());
  return b;
}

}  // namespace pe_testing
