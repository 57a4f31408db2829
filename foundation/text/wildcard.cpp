#include "foundation/text/wildcard.h"

#include <cstddef>

#include "foundation/text/ascii_case.h"

namespace KVStringUtils {
namespace {

// Inputs longer than this are refused rather than matched.
constexpr std::size_t kMaxWildcardLength = 1048572;

// Units of `s` from `from` on, stopping once the total passes the limit.
std::size_t BoundedLength(const char16_t* s, std::size_t from) {
  std::size_t n = from;
  while (n <= kMaxWildcardLength && s[n] != 0) ++n;
  return n;
}

template <bool kFold>
inline char16_t Fold(char16_t c) {
  return kFold ? AsciiToUpper(c) : c;
}

// Both texts are read up to their terminators as the match goes, without measuring them first:
// any result of 0 is also the answer for inputs past the size limit, so the limit is checked
// only before answering 1, and on each backtrack so that refused inputs cannot cost more work
// than inputs at the limit.
template <bool kFold>
int Match(const char16_t* pat, const char16_t* txt) {
  std::size_t p = 0;
  std::size_t t = 0;
  // The one backtracking point: the pattern position after the most recent star, and the text
  // position that star's run currently ends at.
  bool have_star = false;
  std::size_t star_p = 0;
  std::size_t star_t = 0;
  // Moves the star's run end to the next text position where the character after the star can
  // match, so a mismatch there is not found one restart at a time.
  //
  // "|" escapes the character after it: the pair "|c" always consumes two pattern units ("||" a
  // bar, "|*" a star, "|?" a question mark), so an escaped star never turns back into a wildcard.
  // Before the first star the pair matches only a text "c". From the first star on a bar in the
  // pattern also matches a bar in the text directly: there the pair matches a text "c" or a text
  // "|", and consumes both pattern units either way. A bar that ends the pattern has nothing to
  // escape and matches a bar.
  auto seek = [&] {
    char16_t want = pat[star_p];
    if (want == u'?') return;
    if (want == u'|' && pat[star_p + 1] != 0) {
      want = Fold<kFold>(pat[star_p + 1]);
      while (txt[star_t] != 0 && txt[star_t] != u'|' && Fold<kFold>(txt[star_t]) != want) ++star_t;
      return;
    }
    want = Fold<kFold>(want);
    while (txt[star_t] != 0 && Fold<kFold>(txt[star_t]) != want) ++star_t;
  };
  for (;;) {
    char16_t pc = pat[p];
    if (pc == u'*') {
      while (pat[p] == u'*') ++p;
      if (pat[p] == 0) {
        // A trailing star takes the rest of the text at once.
        return p <= kMaxWildcardLength && BoundedLength(txt, t) <= kMaxWildcardLength ? 1 : 0;
      }
      have_star = true;
      star_p = p;
      star_t = t;
      seek();
      t = star_t;
      continue;
    }
    const char16_t tc = txt[t];
    if (tc == 0) break;
    if (pc != 0) {
      if (pc == u'?') {
        ++p;
        ++t;
        continue;
      }
      std::size_t len = 1;
      bool bar_matches_bar = false;
      if (pc == u'|' && pat[p + 1] != 0) {
        pc = pat[p + 1];
        len = 2;
        bar_matches_bar = have_star;
      }
      if (Fold<kFold>(pc) == Fold<kFold>(tc) || (bar_matches_bar && tc == u'|')) {
        p += len;
        ++t;
        continue;
      }
    }
    if (!have_star || star_t >= kMaxWildcardLength) return 0;
    // Let the most recent star take more text and retry what follows it.
    ++star_t;
    seek();
    t = star_t;
    p = star_p;
  }
  // The text is used up: stars left in the pattern match nothing.
  while (pat[p] == u'*') ++p;
  if (pat[p] != 0) return 0;
  return p <= kMaxWildcardLength && t <= kMaxWildcardLength ? 1 : 0;
}

}  // namespace

int WildcardMatch(const char16_t* pattern, const char16_t* text, bool case_sensitive) {
  if (!pattern || !text) return 0;
  if (pattern[0] == u'*' && pattern[1] == 0) return 1;
  return case_sensitive ? Match<false>(pattern, text) : Match<true>(pattern, text);
}

}  // namespace KVStringUtils
