// The number-list grammar of policy documents: comma-separated ids and id ranges ("mid" lists of
// monitor-item ids) and plain comma-separated number lists, with the range membership test.
#pragma once

#include <cstdint>
#include <vector>

// An inclusive range {low, high} of unsigned 32-bit numbers, low <= high.
struct IdRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  bool operator==(const IdRange&) const = default;
};

// Inside the parsers the all-ones value stands for "no number was written here".
inline constexpr std::uint32_t kMissingNumber = 0xFFFFFFFFu;

// Appends the ranges of `text` in text order: items separated by commas, each a number or two
// numbers joined by a dash ("1-3, 7,10-8" gives {1,3} {7,7} {8,10}; a reversed pair is swapped).
// Blanks are skipped anywhere; any other character counts as a digit worth its code minus that
// of "0" (the documents are not validated), in wrapping 32-bit arithmetic. An item with a number
// missing ("", "5-", "-5") is dropped. Ranges are stored, never enumerated, so "1-4000000000"
// costs one entry. 0 for a null text, else 1.
int ParseRangeVector(std::vector<IdRange>* out, const char16_t* text);
// The same grammar with the arguments in the order of the list form's callers.
int ParseRangeList(const char16_t* text, std::vector<IdRange>* out);

// Appends the comma-separated numbers of `text`: every character but a comma counts as a digit
// as above (blanks included). Each comma closes an item, an empty one giving kMissingNumber; the
// end of the text closes the last item only when it is not empty ("1,,2" gives 1, all-ones, 2;
// "1,2," gives 1, 2). 0 for a null text, else 1.
int ParseNumberList(std::vector<std::uint32_t>* out, const char16_t* text);

// True when `ranges` is empty or one of them holds `value` (low <= value <= high, unsigned).
bool IsInRangeList(const std::vector<IdRange>& ranges, std::uint32_t value);
