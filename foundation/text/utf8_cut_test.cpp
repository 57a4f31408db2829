// Cutting UTF-8 text on a character boundary.
#include "foundation/text/utf8_cut.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8CutTest, CutsBeforeACharacterThatDoesNotFit) {
  struct Case {
    std::string text;
    std::size_t budget;
    std::string expected;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"ab" + euro, 3, "ab"},
      {"ab" + euro, 4, "ab"},
      {"ab" + euro, 5, "ab" + euro},
      {euro + euro, 4, euro},
      {"\xC3\xA4", 1, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KVStringUtils::CutUtf8AtCharBoundary(c.text, c.budget), c.expected) << c.text << " in " << c.budget;
  }
  const std::string long_text = std::string(258, 'a') + euro;  // 261 bytes
  EXPECT_EQ(KVStringUtils::CutUtf8AtCharBoundary(long_text, 259), std::string(258, 'a'));
}

}  // namespace
