#include "platform/win/path_text.h"

#include <string>

#include <gtest/gtest.h>

namespace win::path_text {
namespace {

// Host file names and profile texts must read back as the text they were written from, so the
// strict conversions refuse every byte string that has another spelling or none.
TEST(PathText, FromUtf8AcceptsOnlyTheOneSpellingOfEachText) {
  struct Case {
    std::string bytes;
    bool valid;
    std::u16string text;
  } cases[] = {
      {"plain?name", true, u"plain?name"},
      {std::string("a\0b", 3), true, std::u16string(u"a\0b", 3)},
      {"\xC3\xA9t\xC3\xA9", true, u"\u00E9t\u00E9"},
      {"\xE2\x82\xAC", true, u"\u20AC"},
      {"\xF0\x90\x90\xB7", true, u"\U00010437"},
      {"\xC0\xAF", false, u""},              // overlong "/"
      {"\xE0\x80\xAF", false, u""},          // overlong "/" in three bytes
      {"\xED\xA0\x80", false, u""},          // an encoded surrogate
      {"\xED\xA0\x81\xED\xB0\x80", false, u""},  // a surrogate pair encoded one by one
      {"\xF4\x90\x80\x80", false, u""},      // above U+10FFFF
      {"\xE2\x82", false, u""},              // cut short
      {"\x80", false, u""},                  // a continuation byte alone
      {"\xC3\x28", false, u""},              // a lead without its continuation
      {"\xC3\xE9", false, u""},              // a lead followed by another lead
      {"\xFF", false, u""},
  };
  for (const Case& c : cases) {
    const auto text = FromUtf8(c.bytes);
    EXPECT_EQ(text.has_value(), c.valid) << c.bytes;
    if (text && c.valid) {
      EXPECT_EQ(*text, c.text) << c.bytes;
    }
  }
}

TEST(PathText, ToUtf8RefusesAnUnpairedSurrogate) {
  EXPECT_EQ(ToUtf8(u"\u00E9t\u00E9 \U00010437"), std::string("\xC3\xA9t\xC3\xA9 \xF0\x90\x90\xB7"));
  EXPECT_EQ(ToUtf8(u"\uFFFD"), std::string("\xEF\xBF\xBD"));
  const char16_t high[] = {u'a', 0xD801, u'b', 0};
  const char16_t low[] = {0xDC37, 0};
  const char16_t reversed[] = {0xDC37, 0xD801, 0};
  EXPECT_FALSE(ToUtf8(high).has_value());
  EXPECT_FALSE(ToUtf8(low).has_value());
  EXPECT_FALSE(ToUtf8(reversed).has_value());
  // The profile writer keeps the profile valid UTF-8 all the same.
  EXPECT_EQ(ProfileUtf8(high), std::string("a\xEF\xBF\xBD" "b"));
}

}  // namespace
}  // namespace win::path_text
