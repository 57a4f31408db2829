// ScanReportRecord: the 2108-byte report of a shortcut or URL threat, zero-filled and
// little-endian, written through explicit offsets.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class ScanReportRecord {
 public:
  static constexpr std::size_t kSize = 2108;
  static constexpr std::size_t kOffType = 0;         // 0 shortcut, 1 URL
  static constexpr std::size_t kOffThreat = 4;       // 1 threat, 0 clean
  static constexpr std::size_t kOffId2 = 8;
  static constexpr std::size_t kOffValue100 = 12;    // of a kind-0 result
  static constexpr std::size_t kOffId3 = 16;
  static constexpr std::size_t kOffSecondPath = 20;  // 520 bytes: at most 259 characters and a zero
  static constexpr std::size_t kOffFirstPath = 540;
  static constexpr std::size_t kOffResultText = 1060;  // value 53 (shortcut) or 54 (URL)
  static constexpr std::size_t kOffText1 = 1580;       // value 1 of a kind-0 result
  static constexpr std::size_t kTextBytes = 520;

  void Clear() { bytes_.fill(0); }
  void PutU32(std::size_t offset, std::uint32_t value);
  std::uint32_t U32(std::size_t offset) const;
  // At most 259 UTF-16 units, then a zero.
  void PutText(std::size_t offset, const std::u16string& text);
  std::u16string Text(std::size_t offset) const;
  const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};
