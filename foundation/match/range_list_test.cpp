/*
 * Pins down the two list grammars and the membership test with tables of input text and expected
 * entries. Range parsing skips blanks and drops incomplete items, while number parsing counts
 * blanks as digits and keeps an empty item that a comma closes. The remaining tests cover null
 * text, appending to a filled vector, and the meaning of empty lists and inclusive bounds.
 */
#include "foundation/match/range_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct RangeCase {
  const char16_t* text;
  std::vector<IdRange> expected;
};

class RangeGrammar : public testing::TestWithParam<RangeCase> {};

// Runs each row through both entry points, whose arguments are in opposite order. Each gets its
// own vector because the parsers append and would otherwise add the second result to the first.
TEST_P(RangeGrammar, ParsesItemsInTextOrder) {
  std::vector<IdRange> vec;
  ASSERT_EQ(ParseRangeVector(&vec, GetParam().text), 1);
  EXPECT_EQ(vec, GetParam().expected);
  std::vector<IdRange> list;
  ASSERT_EQ(ParseRangeList(GetParam().text, &list), 1);
  EXPECT_EQ(list, GetParam().expected);
}

// 4294967294 is the largest number that can be stored, since the next one marks a missing number.
// For 10000000000 the wrap removes 2 * 4294967296 and leaves 1410065408.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeGrammar,
    testing::Values(RangeCase{u"1-3, 7,10-8", {{1, 3}, {7, 7}, {8, 10}}},  // reversed pair swapped
                    RangeCase{u"5-", {}},                                   // missing high number
                    RangeCase{u"-5", {}},                                   // missing low number
                    RangeCase{u"", {}},
                    RangeCase{u",,3,", {{3, 3}}},                           // empty items dropped
                    RangeCase{u" 1 2 - 3 4 ", {{12, 34}}},                  // blanks skipped anywhere
                    RangeCase{u"0-0", {{0, 0}}},
                    RangeCase{u"1-4000000000", {{1, 4000000000u}}},         // stored, not enumerated
                    RangeCase{u"4294967294", {{4294967294u, 4294967294u}}},
                    // Letters count as digits worth their code minus "0": "a" is 49.
                    RangeCase{u"a", {{49, 49}}},
                    // Many digits wrap in 32 bits instead of overflowing: 10^10 mod 2^32.
                    RangeCase{u"10000000000", {{1410065408u, 1410065408u}}}));

TEST(RangeGrammar, NullTextIsRejected) {
  std::vector<IdRange> out;
  EXPECT_EQ(ParseRangeVector(&out, nullptr), 0);
  EXPECT_EQ(ParseRangeList(nullptr, &out), 0);
  std::vector<std::uint32_t> numbers;
  EXPECT_EQ(ParseNumberList(&numbers, nullptr), 0);
}

// Existing entries stay in front, so a caller can gather several texts in one vector but must
// clear it before reusing it for a separate list.
TEST(RangeGrammar, AppendsToWhatIsThere) {
  std::vector<IdRange> out{{9, 9}};
  ParseRangeVector(&out, u"1");
  EXPECT_EQ(out, (std::vector<IdRange>{{9, 9}, {1, 1}}));
}

struct NumberCase {
  const char16_t* text;
  std::vector<std::uint32_t> expected;
};

class NumberListGrammar : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberListGrammar, ClosesItemsAtCommas) {
  std::vector<std::uint32_t> out;
  ASSERT_EQ(ParseNumberList(&out, GetParam().text), 1);
  EXPECT_EQ(out, GetParam().expected);
}

// In "1,,2" the second comma closes an empty item and stores the marker, whereas the end of "1,2,"
// finds no pending digits and stores nothing. For " 1" the blank gives 32 - 48 = -16, then -16 *
// 10 + 1 = -159, which is 4294967137 as an unsigned number.
INSTANTIATE_TEST_SUITE_P(Cases, NumberListGrammar,
                         testing::Values(NumberCase{u"1,,2", {1, kMissingNumber, 2}},
                                         NumberCase{u"1,2,", {1, 2}},
                                         NumberCase{u"", {}},
                                         NumberCase{u",", {kMissingNumber}},
                                         NumberCase{u"12", {12}},
                                         // Blanks are not skipped: " " is worth -16.
                                         NumberCase{u" 1", {static_cast<std::uint32_t>(-16 * 10 + 1)}}));

// A list without ranges means no restriction, so a text whose items were all dropped, such as
// "5-", also ends up accepting any value.
TEST(IsInRangeList, EmptyListHoldsEveryValue) {
  for (std::uint32_t v : {0u, 1u, 0xFFFFFFFFu}) EXPECT_TRUE(IsInRangeList({}, v)) << v;
}

TEST(IsInRangeList, ComparesUnsignedInclusiveBounds) {
  const std::vector<IdRange> ranges{{10, 20}, {0x80000000u, 0xFFFFFFFFu}};
  EXPECT_TRUE(IsInRangeList(ranges, 10));
  EXPECT_TRUE(IsInRangeList(ranges, 20));
  EXPECT_FALSE(IsInRangeList(ranges, 21));
  EXPECT_FALSE(IsInRangeList(ranges, 9));
  // The all-ones value marks a missing number only while parsing; here it is an ordinary value and
  // may be a bound.
  EXPECT_TRUE(IsInRangeList(ranges, 0xFFFFFFFFu));
  // {0, 0} is an ordinary range here: it holds only 0.
  EXPECT_FALSE(IsInRangeList({{0, 0}}, 5));
  EXPECT_TRUE(IsInRangeList({{0, 0}}, 0));
}

}  // namespace
