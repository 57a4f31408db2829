#include "foundation/text/wildcard.h"

#include <string>

#include <gtest/gtest.h>

namespace KVStringUtils {
namespace {

struct WildcardCase {
  const char16_t* pattern;
  const char16_t* text;
  bool case_sensitive;
  int expected;
};

const WildcardCase kCases[] = {
    // Plain characters, "?" and case.
    {u"*.EXE", u"c:\\a\\b.exe", false, 1},
    {u"*.EXE", u"c:\\a\\b.exe", true, 0},
    {u"a?c", u"abc", false, 1},
    {u"a?c", u"ac", false, 0},
    {u"abc", u"abcd", false, 0},
    {u"abcd", u"abc", false, 0},
    {u"\u00C9", u"\u00E9", false, 0},  // only ASCII letters fold
    // Stars.
    {u"*", u"", false, 1},
    {u"", u"", false, 1},
    {u"", u"a", false, 0},
    {u"ab*", u"ab", false, 1},
    {u"a***b", u"aXXb", false, 1},
    {u"*a*", u"", false, 0},
    {u"**", u"", false, 1},
    {u"C:\\WINDOWS\\*\\*.DLL", u"c:\\windows\\system32\\drivers\\x.dll", false, 1},
    {u"*\\SYSTEM32\\*.EXE", u"C:\\Windows\\System32\\cmd.exe.bak", false, 0},
    // Backtracking to the most recent star.
    {u"*ab", u"aab", false, 1},
    {u"*abc", u"ababc", false, 1},
    {u"*a*b*c", u"xaxbxbxc", false, 1},
    {u"*a?", u"aXa", false, 0},
    {u"a*b?d", u"abbbcd", false, 1},
    {u"*.txt", u"a.txt.doc", false, 0},
    // Escapes before the first star.
    {u"a|?c", u"a?c", false, 1},
    {u"a|?c", u"abc", false, 0},
    {u"|*", u"*", false, 1},
    {u"|*", u"x", false, 0},
    {u"||", u"|", false, 1},
    {u"|a", u"A", false, 1},
    {u"|a", u"|a", false, 0},
    {u"|a", u"|", false, 0},
    // Escapes after a star: "|c" always consumes two pattern units and matches "c" or a bar
    // (see the matcher).
    {u"*|*", u"a*", false, 1},
    {u"*|*", u"a|b", false, 0},
    {u"*|*", u"a|", false, 1},
    {u"*|?", u"x?", false, 1},
    {u"*|?", u"x|y", false, 0},
    {u"*||", u"x|", false, 1},
    {u"*|ab", u"x|ab", false, 1},
    {u"*|ab", u"x|b", false, 1},
    {u"*|ab", u"xab", false, 1},
    {u"*|ab", u"x|ab|b", false, 1},
    {u"*|a", u"x|", false, 1},
    {u"*|a", u"xb", false, 0},
    {u"x*|A", u"xy|", true, 1},
    // A bar that ends the pattern stands for itself.
    {u"a|", u"a|", false, 1},
    {u"*|", u"xy|", false, 1},
    {u"*|", u"xy", false, 0},
};

TEST(WildcardMatchTest, Table) {
  for (const WildcardCase& c : kCases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.text, c.case_sensitive), c.expected)
        << "pattern " << testing::PrintToString(std::u16string(c.pattern))
        << " text " << testing::PrintToString(std::u16string(c.text));
  }
}

TEST(WildcardMatchTest, NullInputsNeverMatch) {
  EXPECT_EQ(WildcardMatch(nullptr, u"a", false), 0);
  EXPECT_EQ(WildcardMatch(u"*", nullptr, false), 0);
}

TEST(WildcardMatchTest, RefusesInputsPastTheSizeLimit) {
  const std::u16string at_limit(1048572, u'a');
  const std::u16string past_limit(1048573, u'a');
  EXPECT_EQ(WildcardMatch(u"a*", at_limit.c_str(), false), 1);
  EXPECT_EQ(WildcardMatch(u"a*", past_limit.c_str(), false), 0);
  EXPECT_EQ(WildcardMatch(past_limit.c_str(), u"a", false), 0);
  // The lone star is answered before any length is measured.
  EXPECT_EQ(WildcardMatch(u"*", past_limit.c_str(), false), 1);
}

}  // namespace
}  // namespace KVStringUtils
