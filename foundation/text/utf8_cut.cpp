#include "foundation/text/utf8_cut.h"

namespace KVStringUtils {

std::string CutUtf8AtCharBoundary(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return std::string(utf8);
  std::size_t n = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the character that the budget
  // cuts; that character is left out.
  while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  return std::string(utf8.substr(0, n));
}

}  // namespace KVStringUtils
