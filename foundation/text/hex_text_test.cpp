#include "foundation/text/hex_text.h"

#include <gtest/gtest.h>

namespace KVStringUtils {
namespace {

TEST(Md5ToHexUpperTest, TwoUpperCaseDigitsPerByteInOrder) {
  const std::uint8_t digest[16] = {0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10, 0x9F, 0xFF,
                                   0x7E, 0x55, 0x20, 0x0A, 0xB0, 0xC1, 0xD2, 0xE3};
  EXPECT_EQ(Md5ToHexUpper(digest), u"0001ABCDEF109FFF7E55200AB0C1D2E3");
  EXPECT_EQ(Md5ToHexUpper(nullptr), u"");
}

TEST(ParseGuidStringTest, Texts) {
  const struct {
    const char16_t* text;
    int expected;
  } cases[] = {
      {u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", 1},
      {u"{6b29fc40-ca47-1067-b31d-00dd010662da}", 1},
      {u"6B29FC40-CA47-1067-B31D-00DD010662DA", 0},  // no braces
      {u"{6B29FC40-CA47-1067-B31D-00DD010662D}", 1},  // the last field may be short, as with scanf
      {u"{6B29FC40-CA47-1067-B31D-00DD010662DA", 1},  // eleven fields read; the brace is not checked
      {u"{6B29FC40-CA47-1067-B31D-00DD0106}", 0},     // only ten fields
      {u"{6B29FC40-CA47-1067-B31D00DD010662DA}", 0},
      {u"{6B29FC4G-CA47-1067-B31D-00DD010662DA}", 0},
      {u"{}", 0},
      {u"", 0},
      {u"{6B29FC401-CA47-1067-B31D-00DD010662DA}", 0},  // nine digits: the tenth character is no dash
  };
  for (const auto& c : cases) {
    win::GUID g{};
    EXPECT_EQ(ParseGuidString(c.text, &g), c.expected) << testing::PrintToString(std::u16string(c.text));
  }
  win::GUID g{};
  ASSERT_EQ(ParseGuidString(u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", &g), 1);
  const win::GUID expected{0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
  EXPECT_TRUE(g == expected);
  EXPECT_EQ(ParseGuidString(nullptr, &g), 0);
  EXPECT_EQ(ParseGuidString(u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", nullptr), 0);
}

}  // namespace
}  // namespace KVStringUtils
