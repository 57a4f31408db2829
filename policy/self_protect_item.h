// SelfProtectItem: one self-protection item of the policy (which process may open which other
// process with which access), a 1072-byte record that the kernel-protect driver receives.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct SelfProtectItem {
  static constexpr std::size_t kRecordSize = 1072;
  static constexpr std::size_t kPathChars = 260;  // Cur and Tar fields: 259 characters and NUL

  std::uint32_t kind = 1;             // offset 8
  std::uint32_t cur_length = 0;       // offset 12: byte length of Cur, filled when pushed
  std::u16string Cur;                 // offset 16
  std::uint32_t tar_length = 0;       // offset 540: byte length of Tar, filled when pushed
  std::u16string Tar;                 // offset 544
  std::uint32_t DesiredAccess = 0;    // offset 1068

  // The record as the driver reads it, little-endian: zero words at 0, 4, 536 and 1064, the
  // paths cut to 259 characters and NUL-terminated in their 520-byte fields.
  std::array<std::uint8_t, kRecordSize> Encode() const;
};
