// The layout of "FileInfo.db": an index of 8192 twelve-byte entries followed by 8192 slots of
// 512 bytes (256 UTF-16 units), slot i ending 512 × i bytes before the end of the file. All
// numbers little-endian.
#pragma once

#include <cstdint>
#include <string_view>

namespace file_info {

constexpr std::uint32_t kEntryCount = 8192;
constexpr std::uint32_t kEntryBytes = 12;
constexpr std::uint32_t kIndexBytes = kEntryCount * kEntryBytes;  // 0x18000
constexpr std::uint32_t kSlotBytes = 512;
constexpr std::uint32_t kSlotUnits = kSlotBytes / 2;
constexpr std::uint32_t kFileBytes = kIndexBytes + kEntryCount * kSlotBytes;  // 0x418000
// Entries freed at once when a store finds all 8192 keys indexed.
constexpr std::uint32_t kEvictCount = 820;

// Flag bits of an entry.
constexpr std::uint8_t kSignerPresent = 0x1;   // string 1: the signer name
constexpr std::uint8_t kVersionPresent = 0x2;  // string 2: the version text

// One index entry (FileInfoDbEntry); key 0 is a free entry. Offsets and lengths count UTF-16
// units from the start of the entry's slot.
struct FileInfoDbEntry {
  std::uint32_t key = 0;
  std::uint16_t hits = 0;
  std::uint8_t age = 0;
  std::uint8_t flags = 0;
  std::uint8_t signer_offset = 0;
  std::uint8_t signer_length = 0;
  std::uint8_t version_offset = 0;
  std::uint8_t version_length = 0;

  // Both strings lie within the slot (tested whatever the flags say).
  bool Valid() const {
    return signer_offset + signer_length <= kSlotUnits && version_offset + version_length <= kSlotUnits;
  }
};

FileInfoDbEntry DecodeEntry(const std::uint8_t* bytes);
void EncodeEntry(const FileInfoDbEntry& entry, std::uint8_t* bytes);

// The file offset of entry `index`'s slot.
constexpr std::uint32_t SlotOffset(std::uint32_t index) { return kFileBytes - kSlotBytes * (index + 1); }

// The key of a path: the CRC-32 (seed 0) of the UTF-16LE bytes of the path with A to Z lowered,
// no terminator.
std::uint32_t KeyOf(std::u16string_view path);

// Counters that stop at their largest value instead of wrapping, so that a stale entry never
// turns into the newest one.
constexpr std::uint16_t AddHit(std::uint16_t hits) { return hits == 0xFFFF ? hits : static_cast<std::uint16_t>(hits + 1); }
constexpr std::uint8_t AddAge(std::uint8_t age) { return age == 0xFF ? age : static_cast<std::uint8_t>(age + 1); }

}  // namespace file_info
