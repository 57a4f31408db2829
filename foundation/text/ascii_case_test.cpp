/*
 * Checks the ASCII case helpers and, at the end, the fixed-field copy and view functions. The
 * comparison table runs each pair through the three-way, equality and less-than forms together, so
 * that they cannot drift apart.
 */
#include "foundation/text/ascii_case.h"

#include <map>

#include <gtest/gtest.h>

#include "foundation/text/fixed_text.h"

namespace KVStringUtils {
namespace {

TEST(AsciiCaseTest, FoldsOnlyAsciiLetters) {
  std::u16string s = u"c:\\Program Files\\\u00E9t\u00E9-z[`{";
  WStringToUpper(s);
  EXPECT_EQ(s, u"C:\\PROGRAM FILES\\\u00E9T\u00E9-Z[`{");
  EXPECT_EQ(AsciiToLower(u'Q'), u'q');
  EXPECT_EQ(AsciiToLower(u'\u00C9'), u'\u00C9');
}

TEST(AsciiCaseTest, CompareOrdersLikeWcsicmp) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    int sign;
  } cases[] = {
      {u"abc", u"ABC", 0},
      {u"abc", u"abd", -1},
      {u"ab", u"abc", -1},
      {u"b", u"Abc", 1},
      {u"_", u"a", -1},  // lower-case fold: '_' (0x5F) sorts before 'a' (0x61)
      {u"\u00E9", u"\u00C9", 1},
      {u"", u"", 0},
  };
  for (const auto& c : cases) {
    const int r = AsciiCompareNoCase(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only its sign is promised.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << testing::PrintToString(std::u16string(c.a));
    EXPECT_EQ(AsciiEqualNoCase(c.a, c.b), c.sign == 0);
    EXPECT_EQ(AsciiLessNoCase(c.a, c.b), c.sign < 0);
  }
  std::map<std::u16string, int, AsciiNoCaseLess> m{{u"C:\\Windows", 1}};
  EXPECT_EQ(m.count(u"c:\\WINDOWS"), 1u);
}

TEST(AsciiCaseTest, StartsWithAndFind) {
  EXPECT_TRUE(AsciiStartsWithNoCase(u"HTTP://x", u"http://"));
  EXPECT_FALSE(AsciiStartsWithNoCase(u"http:", u"http://"));
  EXPECT_TRUE(AsciiStartsWithNoCase(u"x", u""));
  EXPECT_EQ(AsciiFindNoCase(u"c:\\windows\\system32", u"SYSTEM"), 11u);
  // Index 0 matches as well, so the answer 1 shows that `from` is honoured.
  EXPECT_EQ(AsciiFindNoCase(u"aaa", u"A", 1), 1u);
  EXPECT_EQ(AsciiFindNoCase(u"abc", u"abcd"), std::u16string_view::npos);
  // An empty needle still matches at the very end of the text; one unit further, `from` is out of
  // range.
  EXPECT_EQ(AsciiFindNoCase(u"abc", u"", 3), 3u);
  EXPECT_EQ(AsciiFindNoCase(u"abc", u"", 4), std::u16string_view::npos);
}

TEST(FixedTextTest, CopyCutsAndAlwaysTerminates) {
  char16_t field[260];
  const std::u16string longer(300, u'x');
  // 300 units are cut to 259, which leaves the last of the 260 places for the terminator.
  EXPECT_EQ(CopyToFixed(field, longer), 259u);
  EXPECT_EQ(field[259], 0);
  EXPECT_EQ(FixedToView(field).size(), 259u);
  EXPECT_EQ(CopyToFixed(field, 0, u"abc"), 0u);
  EXPECT_EQ(CopyToFixed(field, u"abc"), 3u);
  EXPECT_EQ(FixedToView(field), u"abc");
  // A field from outside without a terminator is read up to its capacity only.
  char16_t raw[4] = {u'a', u'b', u'c', u'd'};
  EXPECT_EQ(FixedToView(raw), u"abcd");
}

}  // namespace
}  // namespace KVStringUtils
