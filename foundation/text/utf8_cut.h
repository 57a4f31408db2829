// Cutting UTF-8 text to a byte budget without splitting a character, for fixed-size record
// fields such as the user-choice record's 259-byte texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace KVStringUtils {

// The longest prefix of `utf8` of at most `max_bytes` bytes that ends on a character boundary:
// a multi-byte sequence that does not fit is left out whole.
std::string CutUtf8AtCharBoundary(std::string_view utf8, std::size_t max_bytes);

}  // namespace KVStringUtils
