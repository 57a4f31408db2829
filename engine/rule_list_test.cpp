#include "engine/rule_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/bulwark.h"
#include "drivers/driver_mgr.h"
#include "engine/decision_test_support.h"
#include "engine/lifecycle_test_fakes.h"
#include "platform/win/environment.h"
#include "platform/win/file_system.h"
#include "platform/win/machine.h"
#include "platform/win/sim_file_system.h"
#include "policy/hips_policy.h"
#include "policy/hips_policy_config.h"

namespace {

using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

// The members depend on their order: the machine is set up before the engine under test and
// outlives it, and `engine` is read from `t`, so it has to be declared after it.
class RuleBinding : public ::testing::Test {
 protected:
  // Takes the registry lock because RulesOf needs it, and keeps the binding order, so a test can
  // compare sequence as well as membership. An item with no bound rule gives an empty vector.
  std::vector<std::int32_t> BoundIds(std::int32_t item_id) {
    std::vector<std::int32_t> ids;
    CAutoLock hold(engine->registry_lock_);
    for (HipsRule* r : engine->bound_rules_.RulesOf(item_id)) ids.push_back(r->id);
    return ids;
  }
  // The lookup result is used without a null check, so the item must have been added before this
  // is called.
  std::int32_t StateOf(std::int32_t item_id) { return engine->rule_list_.FirstWithId(item_id)->state.load(); }

  win::ScopedMachine machine;
  EngineUnderTest t;
  CBulwark* engine = t.engine();
};

TEST_F(RuleBinding, RulesOfLowerPriorityRunFirstWhateverTheActivationOrder) {
  t.AddItems({Item(1, 1, 1, u"*")});
  HipsPolicy* five = t.NewPolicy(u"{FIVE}", 5);
  HipsPolicy* three = t.NewPolicy(u"{THREE}", 3);
  HipsPolicy* last = t.NewPolicy(u"{MINUS-ONE}", -1);
  HipsPolicy* also_three = t.NewPolicy(u"{THREE-B}", 3);
  EngineUnderTest::AddRule(five, 50, 0, u"", {{1, 1}});
  EngineUnderTest::AddRule(three, 30, 0, u"", {{1, 1}});
  EngineUnderTest::AddRule(last, 90, 0, u"", {{1, 1}});
  EngineUnderTest::AddRule(also_three, 31, 0, u"", {{1, 1}});
  // Activated in the order -1, 5, 3, 3, the list grows as 90, then 50 90, then 30 50 90, then 30
  // 31 50 90. Each rule goes in front of the first one with a greater priority, which puts 31
  // behind 30.
  engine->ActivatePolicy(last);
  engine->ActivatePolicy(five);
  engine->ActivatePolicy(three);
  engine->ActivatePolicy(also_three);
  // -1 is 0xFFFFFFFF as an unsigned priority; equal priorities keep their binding order.
  EXPECT_EQ(BoundIds(1), (std::vector<std::int32_t>{30, 31, 50, 90}));
  // A rule without a policy goes to the end and is passed over when places are sought.
  HipsRule orphan{70, nullptr};
  orphan.mid = {{1, 1}};
  // The orphan's mid range covers item 1 alone. Binding it directly, without a policy, leaves a
  // rule with no priority to compare at the end of the list.
  engine->BindRule(&orphan);
  HipsPolicy* two = t.NewPolicy(u"{TWO}", 2);
  EngineUnderTest::AddRule(two, 20, 0, u"", {{1, 1}});
  engine->ActivatePolicy(two);
  EXPECT_EQ(BoundIds(1), (std::vector<std::int32_t>{20, 30, 31, 50, 90, 70}));
  // The bound list keeps raw pointers and the orphan lives on the stack, so it is unbound before
  // the test returns.
  engine->UnbindRule(&orphan);
  EXPECT_EQ(BoundIds(1), (std::vector<std::int32_t>{20, 30, 31, 50, 90}));
}

TEST_F(RuleBinding, MidAndExcludeMidRangesChooseTheEngineRules) {
  t.AddItems({Item(10, 1, 1, u"*"), Item(11, 1, 1, u"*"), Item(12, 1, 1, u"*"), Item(20, 1, 1, u"*")});
  HipsPolicy* p = t.NewPolicy(u"{RANGES}");
  HipsRule* every = EngineUnderTest::AddRule(p, 1, 0, u"", {{0, 0}});
  every->excludeMid = {{11, 12}};
  EngineUnderTest::AddRule(p, 2, 0, u"", {{12, 20}});
  HipsRule* excluded_everywhere = EngineUnderTest::AddRule(p, 3, 0, u"", {{10, 10}});
  excluded_everywhere->excludeMid = {{0, 0}};
  ASSERT_EQ(engine->ActivatePolicy(p), 1);
  // Item 10 lies outside rule 1's exclusion and below rule 2's range. Item 11 is excluded from
  // rule 1 and still below 12. Item 12 is excluded from rule 1 but starts rule 2's range, and item
  // 20 satisfies both. Rule 3 names item 10, yet its {0, 0} exclusion holds every id and wins over
  // mid.
  EXPECT_EQ(BoundIds(10), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(BoundIds(11), (std::vector<std::int32_t>{}));
  EXPECT_EQ(BoundIds(12), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(BoundIds(20), (std::vector<std::int32_t>{1, 2}));
  // InIdRanges looks at the exclusions and not at mid: 11 is inside 11 to 12, while 13 is just
  // past the inclusive upper end.
  EXPECT_EQ(InIdRanges(11, every), 1);
  EXPECT_EQ(InIdRanges(13, every), 0);
  EXPECT_EQ(InIdRanges(12345, excluded_everywhere), 1);
}

TEST_F(RuleBinding, APolicyIsActiveOnceAndItsReplyMemoryRuleIsRemembered) {
  t.AddItems({Item(1, 1, 1, u"*")});
  HipsPolicy* p = t.NewPolicy(u"{ONCE}");
  EngineUnderTest::AddRule(p, 5, 3, u"{71CBDEEE-B545-4A5A-90F9-F79459613931}", {{0, 0}});
  EXPECT_EQ(engine->ActivatePolicy(p), 1);
  EXPECT_EQ(engine->ActivatePolicy(p), 0);
  // A different object with the same id is also refused, so being active is decided by the id and
  // not by the pointer.
  HipsPolicy* same_id = t.NewPolicy(u"{ONCE}");
  EXPECT_EQ(engine->ActivatePolicy(same_id), 0);
  EXPECT_EQ(BoundIds(1), (std::vector<std::int32_t>{5}));
  ASSERT_NE(engine->remembered_reply_rule_, nullptr);
  EXPECT_EQ(engine->remembered_reply_rule_->id, 5);
  engine->DeactivatePolicy(u"{ONCE}");
  EXPECT_TRUE(BoundIds(1).empty());
  EXPECT_EQ(engine->remembered_reply_rule_->id, 5);  // deactivation does not clear it
  engine->DeactivatePolicy(u"{ONCE}");                 // nothing left to deactivate
  EXPECT_EQ(engine->ActivatePolicy(p), 1);
}

TEST_F(RuleBinding, AnAppItemIsActiveOnlyWhileAMonitoringRuleIsBound) {
  t.AddItems({Item(1, 1, 1, u"*")}, /*system=*/1);
  t.AddItems({Item(2, 1, 1, u"*")}, /*system=*/0);
  EXPECT_EQ(StateOf(1), kEngineRuleActive);
  EXPECT_EQ(StateOf(2), kEngineRuleRemoved);
  HipsPolicy* plain = t.NewPolicy(u"{PLAIN}");
  EngineUnderTest::AddRule(plain, 1, 0, u"", {{2, 2}});
  engine->ActivatePolicy(plain);
  EXPECT_EQ(StateOf(2), kEngineRuleRemoved);
  HipsPolicy* monitoring = t.NewPolicy(u"{MONITOR}");
  // The {0, 0} range binds this rule to item 1 as well as item 2, so deactivating the policy later
  // recomputes the state of both.
  EngineUnderTest::AddRule(monitoring, 2, 0, u"", {{0, 0}})->enableMonitorOnBinding = 1;
  engine->ActivatePolicy(monitoring);
  EXPECT_EQ(StateOf(2), kEngineRuleActive);
  engine->DeactivatePolicy(u"{MONITOR}");
  EXPECT_EQ(StateOf(2), kEngineRuleRemoved);
  // Unbinding also removes a system item's engine rule when no monitoring rule remains.
  EXPECT_EQ(StateOf(1), kEngineRuleRemoved);
}

TEST_F(RuleBinding, AGroupBindsAndUnbindsThePoliciesTheConfigurationHoldsForIt) {
  t.AddItems({Item(1, 1, 1, u"*"), Item(2, 1, 1, u"*")});
  // The configuration is a process-wide singleton, so groups added here would be seen by later
  // tests unless they are erased at the end.
  auto& groups = CHipsPolicyConfig::Instance()->policy_groups;
  auto add_policy = [&](const std::u16string& group, const std::u16string& id, std::int32_t rule_id,
                        std::uint32_t item_id) {
    groups[group].push_back(std::make_unique<HipsPolicy>());
    HipsPolicy* p = groups[group].back().get();
    p->SetId(id);
    EngineUnderTest::AddRule(p, rule_id, 0, u"", {{item_id, item_id}});
  };
  add_policy(u"test group", u"{G1}", 10, 1);
  add_policy(u"test group", u"{G2}", 20, 2);
  // This policy also targets item 1, so a result of just rule 10 there shows that enabling one
  // group leaves the policies of another unbound.
  add_policy(u"other group", u"{O1}", 30, 1);

  EXPECT_EQ(engine->EnablePolicyGroup(u"test group"), 0);
  EXPECT_EQ(BoundIds(1), (std::vector<std::int32_t>{10}));
  EXPECT_EQ(BoundIds(2), (std::vector<std::int32_t>{20}));
  // Group names compare exactly: another spelling names no group.
  engine->EnablePolicyGroup(u"Test Group");
  EXPECT_EQ(BoundIds(1), (std::vector<std::int32_t>{10}));
  engine->DisablePolicyGroup(u"Test Group");
  EXPECT_EQ(BoundIds(2), (std::vector<std::int32_t>{20}));
  engine->DisablePolicyGroup(u"test group");
  EXPECT_TRUE(BoundIds(1).empty());
  EXPECT_TRUE(BoundIds(2).empty());
  // Disabled, the group can be enabled again.
  engine->EnablePolicyGroup(u"test group");
  EXPECT_EQ(BoundIds(1), (std::vector<std::int32_t>{10}));
  engine->DisablePolicyGroup(u"test group");

  // Erasing destroys the policies the groups own, so it comes after the group is disabled, when
  // the engine's bound lists no longer point at their rules.
  groups.erase(u"test group");
  groups.erase(u"other group");
}

TEST_F(RuleBinding, TheFirewallGroupFlagFollowsItsGroupInAnyCase) {
  // The flag is set although this test adds no policies for the group, and its name is matched
  // regardless of case, unlike the lookup of configured groups. The whole name has to match: the
  // shorter "proc hips" further down leaves the flag at 0.
  EXPECT_EQ(engine->EnablePolicyGroup(u"PROC HIPS FIREWALL"), 0);
  EXPECT_EQ(engine->firewall_group_enabled_, 1);
  engine->DisablePolicyGroup(u"Proc Hips Firewall");
  EXPECT_EQ(engine->firewall_group_enabled_, 0);
  engine->EnablePolicyGroup(u"proc hips");
  EXPECT_EQ(engine->firewall_group_enabled_, 0);
}

TEST_F(RuleBinding, BindingChangesReachDecisionsThroughPublishedCopies) {
  t.AddItems({Item(1, 1, 1, u"*")});
  // Entry, clear and the other map operations used here need the registry lock, so it is held for
  // the whole test.
  CAutoLock hold(engine->registry_lock_);
  BindingEntry* entry = engine->bound_rules_.Entry(1, false);
  ASSERT_NE(entry, nullptr);
  // The engine rule points straight at the map's entry, which lets a decision reach the published
  // copy without searching the map. That is why entries have to stay in place even when they are
  // emptied.
  EXPECT_EQ(entry, engine->rule_list_.FirstWithId(1)->binding.load());
  EXPECT_EQ(entry->published.load(), nullptr);
  HipsPolicy* p = t.NewPolicy(u"{PUB}");
  EngineUnderTest::AddRule(p, 4, 3, u"{H}", {{1, 1}});
  engine->ActivatePolicy(p);
  const BoundRuleSnapshot* copy = entry->published.load();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->rules.size(), 1u);
  EXPECT_EQ(copy->rules[0].rule->id, 4);
  // The copy carries the handler's slot next to the rule, so a reader of the copy has it without
  // looking up the handler name.
  EXPECT_EQ(copy->rules[0].slot, engine->handlers_.SlotFor(u"{H}"));
  // Stop's clear empties every entry; the retired copies go once no decision can read them.
  engine->bound_rules_.clear();
  // An emptied entry publishes null rather than a copy with no rules, so readers have to accept
  // null. `entry` itself is still valid, but `copy` is now retired and must not be read after the
  // reclaim below.
  EXPECT_EQ(entry->published.load(), nullptr);
  EXPECT_TRUE(engine->bound_rules_.empty());
  engine->ReclaimBindingCopies();
  EXPECT_EQ(engine->bound_rules_.retired_count(), 0u);
}

// Publishing the whole list at every binding made a policy of n rules on one item cost n copies
// of up to n rules each: memory and time with the square of n.
TEST_F(RuleBinding, APolicyChangePublishesEachItemsListOnce) {
  t.AddItems({Item(1, 1, 1, u"*"), Item(2, 1, 1, u"*")}, 0);
  HipsPolicy* p = t.NewPolicy(u"{MANY}");
  std::vector<std::int32_t> on_one;
  for (int i = 0; i < 1000; ++i) {
    const auto id = static_cast<std::uint32_t>(1 + i % 2);
    HipsRule* r = EngineUnderTest::AddRule(p, 100 + i, 0, u"", {{id, id}});
    r->enableMonitorOnBinding = i == 998 ? 1 : 0;
    if (id == 1) on_one.push_back(100 + i);
  }
  {
    // A decision in progress keeps every copy that a change replaces: they can all be counted.
    RuleReadSection reading(engine->rule_lock_);
    ASSERT_EQ(engine->ActivatePolicy(p), 1);
    EXPECT_LE(engine->bound_rules_.retired_count(), 2u);
    EXPECT_EQ(BoundIds(1), on_one);
    EXPECT_EQ(BoundIds(2).size(), 500u);
    CAutoLock hold(engine->registry_lock_);
    EXPECT_EQ(engine->bound_rules_.Entry(1, false)->published.load()->rules.size(), 500u);
  }
  EXPECT_EQ(StateOf(1), kEngineRuleActive);  // rule 1098 monitors on binding
  EXPECT_EQ(StateOf(2), kEngineRuleRemoved);
  {
    RuleReadSection reading(engine->rule_lock_);
    engine->DeactivatePolicy(u"{MANY}");
    EXPECT_LE(engine->bound_rules_.retired_count(), 4u);
  }
  EXPECT_TRUE(BoundIds(1).empty());
  EXPECT_TRUE(BoundIds(2).empty());
  EXPECT_EQ(StateOf(1), kEngineRuleRemoved);
}

TEST_F(RuleBinding, TheMonitoringSwitchFollowsTheActiveAppRules) {
  lifecycle_test::CallLog log;
  // The raw pointer is kept so that the flags the client receives can be read after it is handed
  // to the driver manager.
  auto* client = new lifecycle_test::FakeDriverClient(&log);
  engine->driver_mgr_ = new CDriverMgr(1, {{1, client}});
  t.AddItems({Item(1, 1, 1, u"*")}, /*system=*/1);
  t.AddItems({Item(2, 1, 1, u"*")}, /*system=*/0);
  HipsPolicy* monitoring = t.NewPolicy(u"{MON}");
  EngineUnderTest::AddRule(monitoring, 1, 0, u"", {{2, 2}})->enableMonitorOnBinding = 1;
  // Before the drivers are ready nothing is sent.
  engine->ActivatePolicy(monitoring);
  EXPECT_EQ(engine->monitoring_, 0);
  // While driver_ready_ is 0 the call returns 0 and does not reach the client, as the empty log
  // confirms.
  EXPECT_EQ(engine->SetMonitorFlags(1), 0);
  EXPECT_TRUE(log.empty());
  engine->DeactivatePolicy(u"{MON}");

  engine->driver_ready_ = 1;
  engine->ActivatePolicy(monitoring);
  EXPECT_EQ(engine->monitoring_, 1);
  EXPECT_EQ(log, (lifecycle_test::CallLog{"client:SetMonitorFlags"}));
  EXPECT_EQ(client->last_flags[0], 1u);
  // Deactivation does not recompute the switch; the next activation does.
  engine->DeactivatePolicy(u"{MON}");
  EXPECT_EQ(engine->monitoring_, 1);
  HipsPolicy* plain = t.NewPolicy(u"{PLAIN}");
  EngineUnderTest::AddRule(plain, 2, 0, u"", {{1, 1}});
  // The plain rule does not ask for monitoring, so app item 2 stays removed and the recomputed
  // switch drops to 0. The log then holds two calls, one for each change of the switch, which
  // shows that the deactivation sent nothing.
  engine->ActivatePolicy(plain);
  EXPECT_EQ(engine->monitoring_, 0);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(client->last_flags[2], 0u);
  EXPECT_EQ(engine->SetMonitorFlags(5), 1);
  EXPECT_EQ(client->last_flags[1], 5u);
  EXPECT_EQ(engine->monitor_flags_[0], 5u);
}

TEST(RuleListIndex, CandidatesKeepListOrderAndLeaveIdOnlyItemsOut) {
  RuleList list;
  auto add = [&](std::int32_t id, std::int32_t type, std::uint32_t operation, std::int32_t operator_type = 0) {
    auto r = std::make_unique<EngineRule>();
    r->id = id;
    r->item = Item(id, type, operation, u"c:\\Mixed\\*");
    r->item.operatorType = operator_type;
    return list.Append(std::move(r));
  };
  // Bit 1 is mask 0x2, so of the class 1 rules 0x3, 0x6 and 0x2 all qualify. Rule 2 is left out by
  // its class and rule 3 by its operatorType, although both have the bit. The repeated id 4 is
  // kept as two separate rules.
  add(1, 1, 0x3);
  add(2, 2, 0x2);
  add(3, 1, 0x2, /*operatorType=*/1);
  add(4, 1, 0x6);
  add(4, 1, 0x2);
  const auto* c = list.Candidates(1, 1);
  ASSERT_NE(c, nullptr);
  std::vector<std::int32_t> ids;
  for (const EngineRule* r : *c) ids.push_back(r->id);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 4, 4}));
  EXPECT_EQ(list.Candidates(1, 5), nullptr);
  EXPECT_EQ(list.Candidates(3, 1), nullptr);
  // Rule 3 is no candidate but can still be found by id, and its pattern was folded to upper case
  // by Append.
  EXPECT_EQ(list.FirstWithId(3)->operator_upper, u"C:\\MIXED\\*");
  EXPECT_EQ(list.WithId(4).size(), 2u);
  // With a duplicate id the earlier rule is returned: list[3] is the first of the two rules with
  // id 4.
  EXPECT_EQ(list.FirstWithId(4), list[3]);
  EXPECT_EQ(list.FirstWithId(99), nullptr);
  // Decisions see the rules once they are published.
  EXPECT_EQ(list.view(), nullptr);
  list.Publish();
  ASSERT_NE(list.view(), nullptr);
  EXPECT_EQ(list.view()->Candidates(1, 1)->size(), 3u);
  EXPECT_EQ(list.view()->FirstWithId(4), list[3]);
  // A cleared list publishes an empty view; the old view and rules wait until no reader can
  // hold them, and a reader that is still inside its section keeps them alive.
  {
    std::shared_mutex rule_lock;
    // The section has to be open before view() is read. Its announced epoch is then older than the
    // one clear() retires under, which holds Reclaim back. The mutex matters only if no reader
    // slot is free.
    RuleReadSection reading(rule_lock);
    const RuleIndex* seen = list.view();
    list.clear();
    EXPECT_EQ(list.Candidates(1, 1), nullptr);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.view()->Candidates(1, 1), nullptr);
    list.Reclaim();
    EXPECT_EQ(list.retired_count(), 6u);  // the old view and the five rules
    EXPECT_EQ(seen->FirstWithId(2)->id, 2);
  }
  // The section has ended and its epoch is no longer announced, so the same call that freed
  // nothing above now frees all six objects.
  list.Reclaim();
  EXPECT_EQ(list.retired_count(), 0u);
}

// Holds just the machine, so that a test can set folders and variables before it creates an engine
// and builds rules from them.
class RulePatterns : public ::testing::Test {
 protected:
  win::ScopedMachine machine;
};

TEST_F(RulePatterns, MacrosAndVariablesAreExpandedForThisMachine) {
  // The program folder is given with a trailing backslash. {MODULEDIR} drops it, giving C:\P\V,
  // and {PRODUCTDIR} is the parent, C:\P.
  ASSERT_TRUE(machine->sim_files().SetKnownFolder(win::KnownFolder::kProgramFolder, u"C:\\P\\V\\"));
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"TOOLS", u"D:\\Tools"));
  EngineUnderTest t;
  MonitorItem item = Item(1, 1, 1, u"{MODULEDIR}\\x.exe");
  item.subject1 = u"{PRODUCTDIR}\\y";
  item.subject2 = u"%TOOLS%\\{STARTUP}\\{STARTUP_COMMON}";
  t.AddItems({item});
  const EngineRule* r = t.engine()->rule_list_.FirstWithId(1);
  EXPECT_EQ(r->item.operator_, u"C:\\P\\V\\x.exe");
  EXPECT_EQ(r->item.subject1, u"C:\\P\\y");
  // The startup folders could not be had: their placeholders stay as they were.
  EXPECT_EQ(r->item.subject2, u"D:\\Tools\\{STARTUP}\\{STARTUP_COMMON}");
  // Folding works on the expanded text, so the upper-case copy holds the real path and not the
  // placeholder.
  EXPECT_EQ(r->subject1_upper, u"C:\\P\\Y");
}

TEST(ExpandRulePattern, ReplacesEveryMacroAndCutsToTheBuffer) {
  win::ScopedMachine machine;
  RulePathMacros macros;
  macros.module_dir = u"C:\\P\\V";
  macros.product_dir = u"C:\\P";
  macros.startup = u"C:\\S";
  EXPECT_EQ(ExpandRulePattern(u"{MODULEDIR}|{MODULEDIR}", macros), u"C:\\P\\V|C:\\P\\V");
  // startup_common was left empty, so its placeholder stays in the text instead of being replaced
  // by nothing.
  EXPECT_EQ(ExpandRulePattern(u"{STARTUP}\\a {STARTUP_COMMON}", macros), u"C:\\S\\a {STARTUP_COMMON}");
  const std::u16string long_pattern(300, u'x');
  EXPECT_EQ(ExpandRulePattern(long_pattern, macros).size(), 258u);
  // Each replacement is cut again.
  RulePathMacros long_macros;
  long_macros.product_dir = u"C:\\" + std::u16string(30, u'p');
  // The pattern has 12 + 250 = 262 characters and is first cut to 258, leaving 246 of the y's.
  // Replacing the 12-character macro with 33 characters makes 279, which is cut to 258 again.
  EXPECT_EQ(ExpandRulePattern(u"{PRODUCTDIR}" + std::u16string(250, u'y'), long_macros).size(), 258u);
}

}  // namespace
