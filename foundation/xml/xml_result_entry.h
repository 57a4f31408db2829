// The defect entries of a document load: each defect is written as one empty element into the
// document's result text, so a caller can log or show what made a document ill-formed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xml {

// Marks an entry attribute that is not written (offsets) and an entry without a text attribute.
inline constexpr std::int64_t kNoOffset = -1;

// Appends <entry text_name="text" offset="n" offset2="m" /> to `result`. The text attribute is
// written when `text_name` is not empty (also with an empty value), each offset when it is not
// kNoOffset. Nothing is appended once the result is longer than 999 characters, so a document
// full of defects cannot grow the result without bound.
void AppendResultEntry(std::u16string& result, std::u16string_view entry, std::u16string_view text_name,
                       std::u16string_view text, std::int64_t offset, std::int64_t offset2);

}  // namespace xml
