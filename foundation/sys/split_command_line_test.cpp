#include "foundation/sys/split_command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitCommandLine, FollowsTheRunTimeQuotingRules) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> arguments;
  };
  const Case cases[] = {
      {u"a \"b c\" d", {u"a", u"b c", u"d"}},
      {u"  \t x\t\ty  ", {u"x", u"y"}},
      {u"a\\\\\"b c\" d", {u"a\\b c", u"d"}},          // 2 backslashes: one kept, the quote toggles
      {u"a\\\\\\\"b c", {u"a\\\"b", u"c"}},            // 3 backslashes: one kept and a literal quote
      {u"C:\\dir\\x.exe arg", {u"C:\\dir\\x.exe", u"arg"}},  // backslashes before no quote stay
      {u"\" \" x", {u"", u"x"}},                        // a blank quoted argument counts, empty
      {u"\"a\"\"b\" c", {u"ab c"}},                     // the quote after a closing one is dropped
      {u"\" padded \" y", {u"padded", u"y"}},           // blanks around an argument are stripped
      {u"\"unterminated text", {u"unterminated text"}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> args;
    EXPECT_EQ(SplitCommandLine(&args, c.line), 1);
    EXPECT_EQ(args, c.arguments) << "case " << (&c - cases);
  }
}

TEST(SplitCommandLine, AnEmptyOrBlankTextHasNoArgument) {
  for (const char16_t* line : {u"", u"   ", u"\t \t"}) {
    std::vector<std::u16string> args;
    EXPECT_EQ(SplitCommandLine(&args, line), 0);
    EXPECT_TRUE(args.empty());
  }
}

}  // namespace
