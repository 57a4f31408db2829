/*
 * Packs numbers and text into the record's byte array and unpacks them again, one byte at a time
 * with the low byte first, so the layout does not depend on the host's byte order.
 */
#include "scan/scan_report_record.h"

// A value of 2108 (0x83C) is stored as 3C 08 00 00.
void ScanReportRecord::PutU32(std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t ScanReportRecord::U32(std::size_t offset) const {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes_[offset + i]) << (8 * i);
  return v;
}

void ScanReportRecord::PutText(std::size_t offset, const std::u16string& text) {
  const std::size_t units = kTextBytes / 2 - 1;
  const std::size_t n = text.size() < units ? text.size() : units;
  // Clearing the whole field first removes the rest of a longer earlier text and supplies the
  // closing zero.
  for (std::size_t i = 0; i < kTextBytes; ++i) bytes_[offset + i] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    bytes_[offset + 2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    bytes_[offset + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
}

std::u16string ScanReportRecord::Text(std::size_t offset) const {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < kTextBytes; i += 2) {
    const char16_t c = static_cast<char16_t>(bytes_[offset + i] | (bytes_[offset + i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}
