#include "foundation/match/range_list.h"

#include <utility>

namespace {

// The blanks of the system's decimal reading (_wtoi): space, tab, line feed, vertical tab, form
// feed and carriage return.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Accumulates one more "digit". Unsigned arithmetic: a hostile text of many digits or letters
// wraps instead of overflowing a signed number.
std::uint32_t AddDigit(std::uint32_t number, char16_t c) {
  const std::uint32_t base = number == kMissingNumber ? 0u : number;
  return base * 10u + (static_cast<std::uint32_t>(c) - static_cast<std::uint32_t>(u'0'));
}

// The item state of the range grammar.
struct RangeItem {
  std::uint32_t low = kMissingNumber;
  std::uint32_t current = kMissingNumber;
  bool has_dash = false;

  // Closes the item: appends its range unless a number is missing, and starts the next one.
  void Close(std::vector<IdRange>* out) {
    if (!has_dash) {
      if (current != kMissingNumber) out->push_back({current, current});
    } else if (low != kMissingNumber && current != kMissingNumber) {
      out->push_back(low <= current ? IdRange{low, current} : IdRange{current, low});
    }
    *this = RangeItem();
  }
};

}  // namespace

int ParseRangeVector(std::vector<IdRange>* out, const char16_t* text) {
  if (text == nullptr) return 0;
  RangeItem item;
  for (const char16_t* p = text; *p; ++p) {
    const char16_t c = *p;
    if (IsBlank(c)) continue;
    if (c == u',') {
      item.Close(out);
    } else if (c == u'-') {
      // A second dash starts the high number again from what came before it.
      item.low = item.current;
      item.current = kMissingNumber;
      item.has_dash = true;
    } else {
      item.current = AddDigit(item.current, c);
    }
  }
  item.Close(out);
  return 1;
}

int ParseRangeList(const char16_t* text, std::vector<IdRange>* out) { return ParseRangeVector(out, text); }

int ParseNumberList(std::vector<std::uint32_t>* out, const char16_t* text) {
  if (text == nullptr) return 0;
  std::uint32_t current = kMissingNumber;
  for (const char16_t* p = text; *p; ++p) {
    if (*p == u',') {
      out->push_back(current);
      current = kMissingNumber;
    } else {
      current = AddDigit(current, *p);
    }
  }
  if (current != kMissingNumber) out->push_back(current);
  return 1;
}

bool IsInRangeList(const std::vector<IdRange>& ranges, std::uint32_t value) {
  if (ranges.empty()) return true;
  for (const IdRange& r : ranges) {
    if (r.low <= value && value <= r.high) return true;
  }
  return false;
}
