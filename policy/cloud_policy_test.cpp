/*
 * Checks the parsing of cloud policy texts against a table of cases, then the white-valid flags
 * and the OS filter. The flags outlive a test, and the OS filter needs a simulated machine in
 * place to supply a version.
 */
#include "policy/cloud_policy.h"

#include <gtest/gtest.h>

#include "platform/win/machine.h"

namespace {

// Copies the array into standard pairs that can be compared whole, level first as in
// CloudCase::expected.
std::vector<std::pair<int, int>> Pairs(const LevelActionPair (&p)[6]) {
  std::vector<std::pair<int, int>> out;
  for (const auto& x : p) out.push_back({x.level, x.action});
  return out;
}

struct CloudCase {
  const char16_t* text;
  std::vector<std::pair<int, int>> expected;  // {level, action}
};

class CloudPolicyText : public testing::TestWithParam<CloudCase> {};

TEST_P(CloudPolicyText, SetsTheNamedPairs) {
  // Pair 1 starts different from the rest, so a case that should leave it alone also shows that it
  // was not reset.
  LevelActionPair pairs[6] = {{1, 0}, {3, 2}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};
  ParseCloudPolicy(GetParam().text, pairs);
  EXPECT_EQ(Pairs(pairs), GetParam().expected);
}

// In the first case "1-0|2" gives index 1, action 0 and level 2, hence {2, 0} in second place. In
// the last, the level part "2-5" reads as 2, because the number ends at the second hyphen.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudPolicyText,
    testing::Values(
        CloudCase{u"1-0|2", {{1, 0}, {2, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}},
        CloudCase{u"0-6|4,5-1|7", {{4, 6}, {3, 2}, {1, 0}, {1, 0}, {1, 0}, {7, 1}}},
        CloudCase{u"", {{1, 0}, {3, 2}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}},
        // No hyphen, no bar after the hyphen, or an index of 6 or more.
        CloudCase{u"10|2,2-3,6-1|1", {{1, 0}, {3, 2}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}},
        // An empty index reads as 0; the action is the text up to the bar.
        CloudCase{u"-1-1|5", {{5, 1}, {3, 2}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}},
        CloudCase{u"2-x|y", {{1, 0}, {3, 2}, {0, 0}, {1, 0}, {1, 0}, {1, 0}}},  // non-numbers read as 0
        CloudCase{u"3-1|2-5", {{1, 0}, {3, 2}, {1, 0}, {2, 1}, {1, 0}, {1, 0}}}));

TEST(PolicyWhiteValidItems, SetsFlagsAndNeverClearsThem) {
  std::int32_t* flags = PolicyWhiteValidFlags();
  // The flags are shared by the whole process and no parser clears them, so the test does so
  // before and after.
  for (int i = 0; i < 6; ++i) flags[i] = 0;
  ParsePolicyWhiteValidItems(u"1,3,9,-1,x");
  EXPECT_EQ(std::vector<int>(flags, flags + 6), (std::vector<int>{1, 1, 0, 1, 0, 0}));  // "x" reads as 0
  ParsePolicyWhiteValidItems(u"5");
  ParsePolicyWhiteValidItems(u"");
  EXPECT_EQ(std::vector<int>(flags, flags + 6), (std::vector<int>{1, 1, 0, 1, 0, 1}));
  for (int i = 0; i < 6; ++i) flags[i] = 0;
}

TEST(IsOsListed, FiltersByTheWindowsVersionCode) {
  win::ScopedMachine machine;  // Windows 7: code 7
  EXPECT_TRUE(IsOsListed(u""));
  EXPECT_TRUE(IsOsListed(u"7"));
  EXPECT_TRUE(IsOsListed(u"1-8"));
  EXPECT_TRUE(IsOsListed(u"2,7"));
  EXPECT_FALSE(IsOsListed(u"4"));
  EXPECT_FALSE(IsOsListed(u"8-9"));
  machine->os().build = 9600;  // code 0: nothing is listed
  EXPECT_FALSE(IsOsListed(u""));
  EXPECT_FALSE(IsOsListed(u"0"));
}

}  // namespace
