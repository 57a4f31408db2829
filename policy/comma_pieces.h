// The comma-separated lists inside policy attributes (trust-class pairs, valid items): read in
// pieces of at most 99 characters with parts of at most 19 characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text/wtoi.h"

namespace policy_text {

// Longer pieces and parts are cut, so that one oversized item cannot change how its neighbours
// are read.
inline constexpr std::size_t kMaxPiece = 99;
inline constexpr std::size_t kMaxPart = 19;

// Calls `f` with every non-empty piece of `text` between commas, each cut to kMaxPiece.
template <class F>
void ForEachPiece(const std::u16string& text, F&& f) {
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t comma = text.find(u',', from);
    if (comma == std::u16string::npos) comma = text.size();
    const std::u16string_view piece = std::u16string_view(text).substr(from, std::min(comma - from, kMaxPiece));
    from = comma + 1;
    if (!piece.empty()) f(piece);
  }
}

// The number of a part of a piece (_wtoi of its first kMaxPart characters).
inline std::int32_t PartNumber(std::u16string_view part) {
  return KVStringUtils::_wtoi(part.substr(0, std::min(part.size(), kMaxPart)));
}

}  // namespace policy_text
