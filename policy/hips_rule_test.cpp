/*
 * Checks a HipsRule on its own, without a policy document: its trust-class values, its mode
 * parameters and the lists stored by name. Text goes in through the parse methods, and the public
 * fields or FindModeParam show what was kept. The last test looks at the defaults of a new
 * HipsPolicy and at the rules it creates.
 */
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "platform/win/machine.h"
#include "policy/filter_list.h"
#include "policy/hips_policy.h"

namespace {

// flag tells whether the text marks the rule as carrying items, which is separate from whether a
// value was stored.
struct ValidItemsCase {
  const char16_t* text;
  std::array<std::int32_t, 6> items;
  bool flag;
};

class RuleValidItems : public testing::TestWithParam<ValidItemsCase> {};

TEST_P(RuleValidItems, SetsTheNamedTrustClasses) {
  win::ScopedMachine machine;
  // A null owner is enough, because parsing does not touch the policy.
  HipsRule rule(1, nullptr);
  rule.ParseRuleValidItems(GetParam().text);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rule.RuleValidItems[i], GetParam().items[i]) << i;
  EXPECT_EQ((rule.flags & kRuleHasValidItems) != 0, GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuleValidItems,
    testing::Values(ValidItemsCase{u"2|3,7|1,x,0|5", {5, 0, 3, 0, 0, 0}, true},
                    ValidItemsCase{u"", {0, 0, 0, 0, 0, 0}, false},
                    // Pieces that give nothing still mark the rule as carrying the items.
                    ValidItemsCase{u",,x", {0, 0, 0, 0, 0, 0}, true},
                    ValidItemsCase{u"-1|4,5|9", {0, 0, 0, 0, 0, 9}, true},
                    ValidItemsCase{u"a|2", {2, 0, 0, 0, 0, 0}, true},  // a non-numeric index reads as 0
                    ValidItemsCase{u"1|2|3", {0, 2, 0, 0, 0, 0}, true},
                    ValidItemsCase{u" 3 | 8 ", {0, 0, 0, 8, 0, 0}, true}));

class ModeParams : public testing::Test {
 protected:
  win::ScopedMachine machine_;
  HipsRule rule_{1, nullptr};
};

TEST_F(ModeParams, FirstEntryOfAMatchingModeThatListsTheIdWins) {
  rule_.ParseModeParams(
      u"<mode-param><param mode=\"4\" mid=\"10-20\" custom=\"7\"/>"
      u"<param mode=\"1\" mid=\"30\" custom=\"9\"/></mode-param>");
  ASSERT_EQ(rule_.mode_params.size(), 2u);
  std::int32_t custom = -1;
  EXPECT_EQ(rule_.FindModeParam(15, 4, &custom), 0);
  EXPECT_EQ(custom, 7);
  custom = -1;
  // 25 lies outside 10-20, but mode 4 matched, so the answer is 2 and custom keeps its -1.
  EXPECT_EQ(rule_.FindModeParam(25, 4, &custom), 2);
  EXPECT_EQ(custom, -1);
  EXPECT_EQ(rule_.FindModeParam(15, 2, &custom), 1);
  // The id 30 is listed under mode 1, which shares no bit with mask 2, so the ranges are not even
  // looked at.
  EXPECT_EQ(rule_.FindModeParam(30, 2, &custom), 1);
  // Mask 5 covers modes 4 and 1. The first entry matches by mode but lacks 30, and the search goes
  // on to the second instead of stopping with 2.
  EXPECT_EQ(rule_.FindModeParam(30, 5, &custom), 0);
  EXPECT_EQ(custom, 9);
}

TEST_F(ModeParams, AnEntryWithoutRangesNeverHoldsAnId) {
  rule_.ParseModeParams(u"<mode-param><param mode=\"4\" mid=\"\" custom=\"1\"/></mode-param>");
  std::int32_t custom = 0;
  EXPECT_EQ(rule_.FindModeParam(0, 4, &custom), 2);
  EXPECT_EQ(rule_.FindModeParam(12345, 4, &custom), 2);
}

TEST_F(ModeParams, NoParametersMeansNoModeMatched) {
  std::int32_t custom = 0;
  // A mask of -1 has all bits set, so the 1 comes from the empty list and not from the mask.
  EXPECT_EQ(rule_.FindModeParam(1, -1, &custom), 1);
}

TEST_F(ModeParams, MarkupThatDoesNotLoadAddsNothing) {
  // In order: empty text, a tag that is cut off, a different root, and a second root element after
  // a valid first one. The last shows that nothing is kept from the good part.
  for (const char16_t* markup : {u"", u"<mode-param><param mode=\"4\" mid=\"1\"", u"<other><param mode=\"4\" mid=\"1\"/></other>",
                                 u"<mode-param><param mode=\"1\" mid=\"1\"/></mode-param><second/>"}) {
    HipsRule rule(1, nullptr);
    rule.ParseModeParams(markup);
    EXPECT_TRUE(rule.mode_params.empty());
  }
}

TEST_F(ModeParams, ReadsOnlyParamChildren) {
  rule_.ParseModeParams(u"<mode-param><x mode=\"1\" mid=\"1\"/><param mode=\"2\" mid=\"3-1\"/></mode-param>");
  ASSERT_EQ(rule_.mode_params.size(), 1u);
  EXPECT_EQ(rule_.mode_params[0].mode, 2);
  ASSERT_EQ(rule_.mode_params[0].mid.size(), 1u);
  // Reversed bounds are swapped, so "3-1" covers 1 to 3.
  EXPECT_EQ(rule_.mode_params[0].mid[0], (IdRange{1, 3}));
  EXPECT_EQ(rule_.mode_params[0].custom, 0);
}

TEST(HipsRuleFilterLists, NamesCompareExactly) {
  win::ScopedMachine machine;
  HipsRule rule(1, nullptr);
  // The rule takes over the pointer, so the test must not delete it.
  auto* list = new FilterList(MidRangeList{});
  rule.SetFilterList(u"NoSMatch", list);
  EXPECT_EQ(rule.GetFilterList(u"NoSMatch"), list);
  EXPECT_EQ(rule.GetFilterList(u"nosmatch"), nullptr);
  EXPECT_EQ(rule.GetFilterList(u"other"), nullptr);
  // A null list is stored like any other, and a second list of the same name replaces (and
  // frees) the first.
  rule.SetFilterList(u"NoSMatch", nullptr);
  EXPECT_EQ(rule.GetFilterList(u"NoSMatch"), nullptr);
  // The name stays in the map with a null list, which GetFilterList alone cannot show.
  EXPECT_EQ(rule.filter_lists.count(u"NoSMatch"), 1u);
  rule.SetFilterList(u"a", new FilterList(MidRangeList{}));
  rule.SetFilterList(u"a", new FilterList(ProcGroupList{}));
  ASSERT_NE(rule.GetFilterList(u"a"), nullptr);
  // The type tells the second list from the first. Comparing addresses would not do, since the
  // allocator may reuse the freed one.
  EXPECT_NE(rule.GetFilterList(u"a")->As<ProcGroupList>(), nullptr);
  rule.SetExtParamText(u"a", u"<ext-param/>");
  rule.SetExtParamText(u"a", u"<ext-param name=\"a\"/>");
  EXPECT_EQ(rule.ext_params.at(u"a"), u"<ext-param name=\"a\"/>");
}

TEST(HipsPolicyModel, NewRecordsHaveTheirDefaults) {
  win::ScopedMachine machine;
  HipsPolicy policy;
  EXPECT_EQ(policy.GetId(), u"{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(policy.priority, 3);
  EXPECT_EQ(policy.userBehaviourLifetime, 30);
  HipsRule* rule = policy.AddRule(42);
  EXPECT_EQ(rule->id, 42);
  EXPECT_EQ(rule->policy, &policy);
  EXPECT_EQ(rule->flags, 0u);
  EXPECT_EQ(rule->action, 0);
  EXPECT_TRUE(rule->mid.empty());
  HipsRule* second = policy.AddRule(43);
  // Rules come back in the order in which they were added.
  EXPECT_EQ(policy.CopyRules(), (std::vector<HipsRule*>{rule, second}));
  policy.SetId(u"{1}");
  EXPECT_EQ(policy.GetId(), u"{1}");
}

}  // namespace
