/*
 * Turns policy attribute texts into numbers: level and action pairs go to the caller's array,
 * white-valid flags to a process-wide one, and an OS list is tested at once against the running
 * system.
 */
#include "policy/cloud_policy.h"

#include <string_view>
#include <vector>

#include "foundation/match/range_list.h"
#include "foundation/match/windows_version.h"
#include "foundation/text/wtoi.h"
#include "policy/comma_pieces.h"

namespace {

using policy_text::ForEachPiece;
using policy_text::PartNumber;

std::int32_t g_white_valid_flags[6] = {};

}  // namespace

void ParseCloudPolicy(const std::u16string& text, LevelActionPair pairs[6]) {
  if (text.empty()) return;
  ForEachPiece(text, [pairs](std::u16string_view piece) {
    const std::size_t hyphen = piece.find(u'-');
    if (hyphen == std::u16string_view::npos) return;
    // Searching after the hyphen makes the order matter: "1|2-3" has no later bar and is skipped.
    const std::size_t bar = piece.find(u'|', hyphen + 1);
    if (bar == std::u16string_view::npos) return;
    const std::int32_t index = PartNumber(piece.substr(0, hyphen));
    // The cast turns -1 into 4294967295, so one comparison rejects negative and too large indexes.
    if (static_cast<std::uint32_t>(index) >= 6) return;
    pairs[index].action = PartNumber(piece.substr(hyphen + 1, bar - hyphen - 1));
    pairs[index].level = PartNumber(piece.substr(bar + 1));
  });
}

void ParsePolicyWhiteValidItems(const std::u16string& text) {
  if (text.empty()) return;
  ForEachPiece(text, [](std::u16string_view piece) {
    const std::int32_t index = KVStringUtils::_wtoi(piece);
    if (static_cast<std::uint32_t>(index) < 6) g_white_valid_flags[index] = 1;
  });
}

std::int32_t* PolicyWhiteValidFlags() { return g_white_valid_flags; }

bool IsOsListed(const std::u16string& text) {
  const int code = GetWindowsVersionCode();
  // Must come before the range test, since an empty list would admit code 0 too.
  if (code == 0) return false;
  std::vector<IdRange> ranges;
  ParseRangeList(text.c_str(), &ranges);
  return IsInRangeList(ranges, static_cast<std::uint32_t>(code));
}
