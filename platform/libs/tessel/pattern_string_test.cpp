#include "platform/libs/tessel/pattern_string.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Case {
  const char16_t* source;
  win::DWORD size;
  const char16_t* pattern;
  const char16_t* replacement;
  std::u16string want;
  win::BOOL fits;
};

TEST(ExpandPatternString, ReplacesEveryOccurrenceExactlyWithinTheSize) {
  const std::vector<Case> cases = {
      {u"{MODULEDIR}\\ORVTray.exe", 260, u"{MODULEDIR}", u"C:\\P\\", u"C:\\P\\\\ORVTray.exe", win::TRUE},
      {u"{M};{M};x{M}", 260, u"{M}", u"ab", u"ab;ab;xab", win::TRUE},
      // The placeholder compares with case: another spelling is not it.
      {u"{moduledir}\\a;{MODULEDIR}", 260, u"{MODULEDIR}", u"D", u"{moduledir}\\a;D", win::TRUE},
      {u"C:\\plain\\path.exe", 260, u"{MODULEDIR}", u"D", u"C:\\plain\\path.exe", win::TRUE},
      // A replacement that holds the placeholder is not expanded again.
      {u"{M}", 260, u"{M}", u"{M}{M}", u"{M}{M}", win::TRUE},
      {u"a{M}b", 260, u"{M}", nullptr, u"ab", win::TRUE},
      {u"a{M}b", 260, u"", u"x", u"a{M}b", win::TRUE},
      // The result is cut to size - 1 characters; an exact fit is whole.
      {u"{M}/tail", 6, u"{M}", u"abcd", u"abcd/", win::FALSE},
      {u"{M}/t", 7, u"{M}", u"abcd", u"abcd/t", win::TRUE},
      {u"", 1, u"{M}", u"abcd", u"", win::TRUE},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<char16_t> dest(c.size + 4, u'#');
    EXPECT_EQ(utils::ExpandPatternStringW(c.source, dest.data(), c.size, c.pattern, c.replacement), c.fits)
        << "case " << i;
    EXPECT_EQ(std::u16string(dest.data()), c.want) << "case " << i;
    // Nothing is written past the stated size.
    EXPECT_TRUE(std::all_of(dest.begin() + c.size, dest.end(), [](char16_t u) { return u == u'#'; })) << "case " << i;
  }
}

TEST(ExpandPatternString, ExpandsInPlaceAsTheLoadersCallIt) {
  // The loaders pass one 260-character field as source and destination; the text grows.
  char16_t field[260] = u"{MODULEDIR}a.exe|{MODULEDIR}b.exe";
  const std::u16string folder = u"C:\\Program Files\\Varnholt\\";
  EXPECT_TRUE(utils::ExpandPatternStringW(field, field, 260, u"{MODULEDIR}", folder.c_str()));
  EXPECT_EQ(std::u16string(field), folder + u"a.exe|" + folder + u"b.exe");

  // Growth past the field is cut, in place too, and the field stays terminated.
  std::u16string long_folder = u"C:\\" + std::u16string(200, u'x') + u"\\";
  char16_t small[259] = u"{MODULEDIR}1|{MODULEDIR}2";
  EXPECT_FALSE(utils::ExpandPatternStringW(small, small, 259, u"{MODULEDIR}", long_folder.c_str()));
  const std::u16string whole = long_folder + u"1|" + long_folder + u"2";
  EXPECT_EQ(std::u16string(small), whole.substr(0, 258));
}

TEST(ExpandPatternString, UnusableArgumentsLeaveTheDestinationAlone) {
  char16_t dest[8] = u"keep";
  EXPECT_FALSE(utils::ExpandPatternStringW(nullptr, dest, 8, u"{M}", u"x"));
  EXPECT_FALSE(utils::ExpandPatternStringW(u"{M}", dest, 0, u"{M}", u"x"));
  EXPECT_FALSE(utils::ExpandPatternStringW(u"{M}", dest, 8, nullptr, u"x"));
  EXPECT_FALSE(utils::ExpandPatternStringW(u"{M}", nullptr, 8, u"{M}", u"x"));
  EXPECT_EQ(std::u16string(dest), u"keep");
}

}  // namespace
