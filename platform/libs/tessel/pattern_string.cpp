/*
 * Builds the expanded text in a separate string, then copies as much as fits into the destination,
 * which may therefore be the source itself.
 */
#include "platform/libs/tessel/pattern_string.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace utils {

win::BOOL ExpandPatternStringW(win::LPCWSTR source, win::LPWSTR dest, win::DWORD size, win::LPCWSTR pattern,
                               win::LPCWSTR replacement) {
  if (source == nullptr || dest == nullptr || pattern == nullptr || size == 0) return win::FALSE;
  const std::u16string_view text(source);
  const std::u16string_view from(pattern);
  const std::u16string_view to = replacement != nullptr ? std::u16string_view(replacement) : std::u16string_view();
  std::u16string result;
  // An empty pattern would be found at every position without moving on, so the loop below would
  // never end.
  if (from.empty()) {
    result.assign(text);
  } else {
    std::size_t at = 0;
    // The search resumes behind the hit in the source, so inserted text is never expanded again.
    for (std::size_t hit; (hit = text.find(from, at)) != std::u16string_view::npos; at = hit + from.size()) {
      result.append(text, at, hit - at);
      result.append(to);
    }
    result.append(text, at);
  }
  const std::size_t kept = std::min<std::size_t>(result.size(), size - 1);
  std::copy_n(result.data(), kept, dest);
  dest[kept] = u'\0';
  return kept == result.size() ? win::TRUE : win::FALSE;
}

}  // namespace utils
