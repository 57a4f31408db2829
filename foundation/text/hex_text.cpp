/*
 * Writes digest bytes as hexadecimal text and reads GUID text back into its fields. The reader
 * moves one pointer through the text, each helper advancing it past what it accepted, and fills
 * the caller's GUID only after the last field was read.
 */
#include "foundation/text/hex_text.h"

namespace KVStringUtils {
namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads 1 to `width` hexadecimal digits at *p; false when there is none.
bool ReadHex(const char16_t*& p, int width, std::uint32_t* value) {
  std::uint32_t v = 0;
  int n = 0;
  // The terminating NUL is no hexadecimal digit, so the loop cannot run past the text. Eight
  // digits fill v exactly, so nothing is shifted out.
  for (; n < width && HexValue(*p) >= 0; ++n, ++p) v = (v << 4) | static_cast<std::uint32_t>(HexValue(*p));
  *value = v;
  return n > 0;
}

bool Expect(const char16_t*& p, char16_t c) {
  if (*p != c) return false;
  ++p;
  return true;
}

}  // namespace

std::u16string Md5ToHexUpper(const std::uint8_t* digest) {
  if (!digest) return {};
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out(32, u'0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return out;
}

int ParseGuidString(const char16_t* text, win::GUID* guid) {
  if (!text || !guid) return 0;
  const char16_t* p = text;
  std::uint32_t d1, d2, d3, b[8];
  if (!Expect(p, u'{') || !ReadHex(p, 8, &d1) || !Expect(p, u'-') || !ReadHex(p, 4, &d2) ||
      !Expect(p, u'-') || !ReadHex(p, 4, &d3) || !Expect(p, u'-') || !ReadHex(p, 2, &b[0]) ||
      !ReadHex(p, 2, &b[1]) || !Expect(p, u'-')) {
    return 0;
  }
  for (int i = 2; i < 8; ++i)
    if (!ReadHex(p, 2, &b[i])) return 0;
  guid->Data1 = d1;
  // At most four digits were read for this field and the next, so narrowing loses nothing.
  guid->Data2 = static_cast<std::uint16_t>(d2);
  guid->Data3 = static_cast<std::uint16_t>(d3);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<std::uint8_t>(b[i]);
  return 1;
}

}  // namespace KVStringUtils
