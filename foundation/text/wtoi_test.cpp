#include "foundation/text/wtoi.h"

#include <gtest/gtest.h>

namespace KVStringUtils {
namespace {

TEST(WtoiTest, WindowsRules) {
  const struct {
    const char16_t* text;
    std::int32_t expected;
  } cases[] = {
      {u"42", 42},
      {u"  \t\r\n\v\f-17", -17},
      {u"+8", 8},
      {u"12abc", 12},
      {u"abc", 0},
      {u"", 0},
      {u"-", 0},
      {u"+-3", 0},
      {u"- 3", 0},
      {u"0x1F", 0},
      {u"2147483647", 2147483647},
      {u"2147483648", INT32_MAX},
      {u"-2147483648", INT32_MIN},
      {u"-2147483649", INT32_MIN},
      {u"99999999999999999999999", INT32_MAX},
      {u"\u0663", 0},  // only ASCII digits count
      {u"\u00A07", 0},  // only ASCII blanks are skipped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_wtoi(c.text), c.expected) << testing::PrintToString(std::u16string(c.text));
    EXPECT_EQ(_wtol(std::u16string_view(c.text)), c.expected);
  }
  EXPECT_EQ(_wtoi(static_cast<const char16_t*>(nullptr)), 0);
  // A view stops where it ends, not at a NUL.
  EXPECT_EQ(_wtoi(std::u16string_view(u"123", 2)), 12);
}

}  // namespace
}  // namespace KVStringUtils
