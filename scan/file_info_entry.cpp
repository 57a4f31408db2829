#include "scan/file_info_entry.h"

#include <string>
#include <vector>

#include "foundation/text/ascii_case.h"
#include "platform/libs/sealwick/sealwick.h"

namespace file_info {

FileInfoDbEntry DecodeEntry(const std::uint8_t* b) {
  FileInfoDbEntry e;
  e.key = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
          static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  e.hits = static_cast<std::uint16_t>(b[4] | b[5] << 8);
  e.age = b[6];
  e.flags = b[7];
  e.signer_offset = b[8];
  e.signer_length = b[9];
  e.version_offset = b[10];
  e.version_length = b[11];
  return e;
}

void EncodeEntry(const FileInfoDbEntry& e, std::uint8_t* b) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(e.key >> (8 * i));
  b[4] = static_cast<std::uint8_t>(e.hits);
  b[5] = static_cast<std::uint8_t>(e.hits >> 8);
  b[6] = e.age;
  b[7] = e.flags;
  b[8] = e.signer_offset;
  b[9] = e.signer_length;
  b[10] = e.version_offset;
  b[11] = e.version_length;
}

std::uint32_t KeyOf(std::u16string_view path) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(path.size() * 2);
  for (const char16_t c : path) {
    const char16_t lower = KVStringUtils::AsciiToLower(c);
    bytes.push_back(static_cast<std::uint8_t>(lower));
    bytes.push_back(static_cast<std::uint8_t>(lower >> 8));
  }
  return Sealwick::KVCRC32(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
}

}  // namespace file_info
