/*
 * Checks the string conversions on a machine object that each conversion test creates for itself.
 * Expected bytes are written out, so each direction is held to fixed values and not just to the
 * other.
 */
#include "foundation/text/string_convert.h"

#include <gtest/gtest.h>

#include "platform/win/code_page.h"
#include "platform/win/machine.h"

namespace KVStringUtils {
namespace {

TEST(StringConvertTest, AnsiFollowsTheMachinesActiveCodePage) {
  win::ScopedMachine machine;
  EXPECT_EQ(WStringToAnsi(u"caf\u00E9 \u20AC"), "caf\xE9 \x80");
  EXPECT_EQ(AnsiToWString("caf\xE9 \x80"), u"caf\u00E9 \u20AC");
  // CP_ACP follows this setting at the next call: after the switch, one character takes the two
  // bytes D6 D0.
  machine->settings().active_code_page = 936;
  EXPECT_EQ(WStringToAnsi(u"\u4E2D"), "\xD6\xD0");
  EXPECT_EQ(AnsiToWString("\xD6\xD0"), u"\u4E2D");
  EXPECT_EQ(AnsiToWString(nullptr), u"");
  EXPECT_EQ(AnsiToWString(""), u"");
}

TEST(StringConvertTest, WholeTextCountsAsConverted) {
  win::ScopedMachine machine;
  std::string out;
  EXPECT_TRUE(WStringToMultiByte(u"", out, win::CP_ACP));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(WStringToMultiByte(u"a\u4E2Db", out, 1252));  // a lacking character is "?"
  EXPECT_EQ(out, "a?b");
  EXPECT_TRUE(WStringToMultiByte(u"\u00E9", out, win::CP_UTF8));
  EXPECT_EQ(out, "\xC3\xA9");
  // Text after an embedded NUL is not part of the C-string conversion.
  EXPECT_TRUE(WStringToMultiByte(std::u16string(u"ab\0cd", 5), out, win::CP_UTF8));
  EXPECT_EQ(out, "ab");
  // `out` still holds "ab" from the call before, so the empty result proves that a failure clears
  // it.
  EXPECT_FALSE(WStringToMultiByte(u"abc", out, 12345));
  EXPECT_EQ(out, "");
}

TEST(StringConvertTest, CopyWString) { EXPECT_EQ(CopyWString(u"x\\y"), u"x\\y"); }

}  // namespace
}  // namespace KVStringUtils
