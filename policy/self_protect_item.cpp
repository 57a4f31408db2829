/*
 * Builds the driver's record by writing each value byte by byte at its fixed offset into a zeroed
 * array, so neither struct padding nor the host's byte order affects the layout.
 */
#include "policy/self_protect_item.h"

namespace {

void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Writes no terminator: it copies at most 259 units, stops at an embedded NUL, and relies on
// Encode's zeroed array for the rest of the field.
void PutPath(std::uint8_t* p, const std::u16string& text) {
  const std::size_t n = std::min(text.size(), SelfProtectItem::kPathChars - 1);
  for (std::size_t i = 0; i < n && text[i] != 0; ++i) {
    p[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    p[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
}

}  // namespace

std::array<std::uint8_t, SelfProtectItem::kRecordSize> SelfProtectItem::Encode() const {
  std::array<std::uint8_t, kRecordSize> r{};
  PutU32(&r[8], kind);
  PutU32(&r[12], cur_length);
  PutPath(&r[16], Cur);
  // The Cur field starts at 16 and takes 520 bytes, so it ends at 536; the word there stays zero
  // and the next length follows at 540.
  PutU32(&r[540], tar_length);
  PutPath(&r[544], Tar);
  PutU32(&r[1068], DesiredAccess);
  return r;
}
