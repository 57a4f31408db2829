#include "policy/hips_policy_config.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/hips_client_mode.h"
#include "engine/registries/module_load_mgr.h"
#include "platform/win/machine.h"
#include "policy/cloud_policy.h"
#include "policy/filter_list.h"

namespace {

// Turns a six-entry table into a vector that EXPECT_EQ can compare. The pointer carries no length,
// so p must lead to at least six entries.
std::vector<std::pair<int, int>> Pairs(const LevelActionPair* p) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < 6; ++i) out.push_back({p[i].level, p[i].action});
  return out;
}

// machine_ is declared before config_, so it is built first and destroyed last, and the loads run
// with it in place. Swapping the two would let the configuration outlive the machine whose OS
// build and environment its loads depend on.
class PolicyConfigTest : public testing::Test {
 protected:
  // Returns 1 for a body that parses, even an empty one: the two root tags alone are 27
  // characters, above the 12-character minimum. Malformed markup in the body makes the whole text
  // fail and gives 0.
  int Load(const std::u16string& body) { return config_.LoadMainPolicyText(u"<hips-config>" + body + u"</hips-config>"); }

  win::ScopedMachine machine_;
  CHipsPolicyConfig config_;
};

// Item 101 sets its attributes to values that differ from the defaults, while item 102 leaves most
// of them out, so the two show both what is read and what an absent attribute becomes.
TEST_F(PolicyConfigTest, SystemMonitorItemsCarryEveryAttribute) {
  ASSERT_EQ(Load(u"<system-monitor-items><item-group name=\"reg\" notifyType=\"N 1\">"
                 u"<monitor-item id=\"101\" type=\"2\" operation=\"6\" operator=\"*\\a.exe\" operatorType=\"0\""
                 u" action=\"1\" actionId=\"{3F358F4D-2B14-4cac-9B5D-2B1FDF2A6EE9}\" subject1=\"HKLM\\x\""
                 u" subject2=\"v\" regVerifyOrder=\"4\" passAction=\"1\" DriverSupport=\"3\" PolicyValidType=\"2\""
                 u" CloudValidItem=\"5\" ProcChain=\"9\" LogType=\"9\"/>"
                 u"<monitor-item id=\"102\" actionId=\"3F358F4D-2B14-4cac-9B5D-2B1FDF2A6EE9\" operator=\"" +
                 std::u16string(300, u'o') + u"\"/>"
                 u"</item-group></system-monitor-items>"),
            1);
  EXPECT_EQ(config_.load_status(), PolicyLoadStatus::kLoaded);
  std::vector<MonitorItem> items;
  config_.GetSystemMonitorItems(&items);
  // An ASSERT, because the references below index both entries.
  ASSERT_EQ(items.size(), 2u);
  const MonitorItem& a = items[0];
  EXPECT_EQ(a.id, 101);
  EXPECT_EQ(a.type, 2);
  EXPECT_EQ(a.operation, 6u);
  EXPECT_EQ(a.operator_, u"*\\a.exe");
  EXPECT_EQ(a.action, 1);
  EXPECT_EQ(a.actionId.Data1, 0x3F358F4Du);
  // The last byte of the GUID comes from the final two hex digits of its text, so this check fails
  // if parsing stops early or mixes up the byte order of the tail.
  EXPECT_EQ(a.actionId.Data4[7], 0xE9);
  EXPECT_EQ(a.subject1, u"HKLM\\x");
  EXPECT_EQ(a.subject2, u"v");
  EXPECT_EQ(a.group, u"reg");
  EXPECT_EQ(a.notifyType, u"N 1");
  EXPECT_EQ(a.regVerifyOrder, 4);
  EXPECT_EQ(a.passAction, 1);
  EXPECT_EQ(a.DriverSupport, 3);
  EXPECT_EQ(a.PolicyValidType, 2);
  EXPECT_EQ(a.CloudValidItem, 5);
  EXPECT_EQ(a.ProcChain, 0);  // system items read neither ProcChain nor LogType
  EXPECT_EQ(a.LogType, 0);
  // The item has no CloudPolicy attribute, so its six pairs keep the {3, 2} that system items are
  // seeded with. App items start from the cloud table instead.
  EXPECT_EQ(Pairs(a.cloud_pairs), (std::vector<std::pair<int, int>>(6, {3, 2})));
  const MonitorItem& b = items[1];
  EXPECT_EQ(b.PolicyValidType, 1);  // empty attribute
  EXPECT_EQ(b.actionId, win::GUID{});  // not in braces
  // 300 characters go in and 258 come out: the pattern buffer has 259 units and the last one is
  // the terminator.
  EXPECT_EQ(b.operator_.size(), 258u);
}

// A piece such as "1-0|2" reads as index 1, action 0, level 2. The three attributes are applied
// one after another to the same working table, so each table also contains the overrides of those
// before it.
TEST_F(PolicyConfigTest, DefaultItemsBuildTheThreeCloudTables) {
  ASSERT_EQ(Load(u"<policy-cloud-items><default-items CloudPolicy=\"1-0|2\" VfPolicyMiddle=\"1-1|3\""
                 u" VfPolicyHigh=\"0-6|4\" ProcChain=\"2\" CloudValidItem=\"7\"/></policy-cloud-items>"
                 u"<app-monitor-items><item-group name=\"g\">"
                 u"<monitor-item id=\"1\"/><monitor-item id=\"2\" ProcChain=\"5\" CloudValidItem=\"1\" CloudPolicy=\"4-9|9\" LogType=\"6\"/>"
                 u"</item-group></app-monitor-items>"),
            1);
  const auto& tables = HipsClientMode::Instance()->tables;
  using P = std::vector<std::pair<int, int>>;
  // The working table starts with {3, 2} at index 1 and {1, 0} elsewhere. "1-0|2" turns index 1
  // into {2, 0}.
  EXPECT_EQ(Pairs(tables[0]), (P{{1, 0}, {2, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}));
  // "1-1|3" replaces the {2, 0} at index 1 with level 3 and action 1.
  EXPECT_EQ(Pairs(tables[1]), (P{{1, 0}, {3, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}));
  // "0-6|4" changes index 0 to {4, 6}, and index 1 still holds the {3, 1} of the middle table.
  EXPECT_EQ(Pairs(tables[2]), (P{{4, 6}, {3, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}));
  std::vector<MonitorItem> items;
  config_.GetAppMonitorItems(&items);
  ASSERT_EQ(items.size(), 2u);
  // An app item without a CloudPolicy of its own copies the first table, not the middle or high
  // one.
  EXPECT_EQ(Pairs(items[0].cloud_pairs), Pairs(tables[0]));
  EXPECT_EQ(items[0].ProcChain, 2);
  EXPECT_EQ(items[0].CloudValidItem, 7);
  // Attributes on the item win over those of default-items: 5 instead of 2 here, and 1 instead of
  // 7 for CloudValidItem.
  EXPECT_EQ(items[1].ProcChain, 5);
  EXPECT_EQ(items[1].CloudValidItem, 1);
  EXPECT_EQ(items[1].LogType, 6);
  // "4-9|9" overwrites index 4 alone. Index 1 remains the {2, 0} inherited from the first table,
  // so an item's CloudPolicy adds to the defaults and does not replace them as a whole.
  EXPECT_EQ(Pairs(items[1].cloud_pairs), (P{{1, 0}, {2, 0}, {1, 0}, {1, 0}, {9, 9}, {1, 0}}));
}

TEST_F(PolicyConfigTest, AppItemsWithoutCloudDefaults) {
  ASSERT_EQ(Load(u"<app-monitor-items><item-group><monitor-item id=\"1\"/></item-group></app-monitor-items>"), 1);
  std::vector<MonitorItem> items;
  config_.GetAppMonitorItems(&items);
  ASSERT_EQ(items.size(), 1u);
  // The built-in {1, 0} and {3, 2} pairs are written only while default-items is read. Without
  // that element the table is still zero, and the item copies the zeros.
  EXPECT_EQ(Pairs(items[0].cloud_pairs), (std::vector<std::pair<int, int>>(6, {0, 0})));
  EXPECT_EQ(items[0].ProcChain, 0);
  // The fallback of CloudValidItem is 3, unlike ProcChain, which falls back to 0.
  EXPECT_EQ(items[0].CloudValidItem, 3);
}

// The default machine has a version code within 1-7 that is not 4, so item 1 is dropped and item 3
// is kept. Item 2 names no system and is kept as well.
TEST_F(PolicyConfigTest, ItemsAreFilteredByTheirSystemAttribute) {
  const std::u16string body =
      u"<system-monitor-items><item-group><monitor-item id=\"1\" system=\"4\"/><monitor-item id=\"2\"/>"
      u"<monitor-item id=\"3\" system=\"1-7\"/></item-group></system-monitor-items>";
  ASSERT_EQ(Load(body), 1);
  std::vector<MonitorItem> items;
  config_.GetSystemMonitorItems(&items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 2);
  EXPECT_EQ(items[1].id, 3);

  machine_->os().build = 9600;  // version code 0: every item is dropped
  ASSERT_EQ(Load(body), 1);
  // Emptied so that the check below depends on the second load alone and not on the two items
  // fetched before.
  items.clear();
  config_.GetSystemMonitorItems(&items);
  EXPECT_TRUE(items.empty());
}

// The sections are searched in a fixed order, each search after the section found last: a
// section written before one searched earlier is not seen.
TEST_F(PolicyConfigTest, SectionsOutOfOrderAreNotSeen) {
  // Each fragment holds exactly one entry, so a non-empty container shows that its section was
  // reached.
  const std::u16string system = u"<system-monitor-items><item-group><monitor-item id=\"1\"/></item-group></system-monitor-items>";
  const std::u16string cloud = u"<policy-cloud-items><ignorelist><list-item path=\"c:\\x.exe\"/></ignorelist></policy-cloud-items>";
  const std::u16string app = u"<app-monitor-items><item-group><monitor-item id=\"2\"/></item-group></app-monitor-items>";
  const std::u16string group = u"<policy-group name=\"system\"><policy id=\"{P}\"/></policy-group>";
  const std::u16string sync = u"<Mgr-Sync-Object-List><Mgr-Sync-Object-Item name=\"m\"/></Mgr-Sync-Object-List>";
  const std::u16string self = u"<Self-Protect-Process-Config><Self-Protect-Process-Config-Item Cur=\"a\"/></Self-Protect-Process-Config>";
  // One flag per section, in the order in which the reader searches for them.
  struct Seen {
    bool system, cloud, app, group, sync, self;
    bool operator==(const Seen&) const = default;
  };
  // In "cloud first" the search for the system section moves past the cloud section, which is then
  // behind the position. In "sync before groups" the group is found after the sync list, so the
  // list is lost, yet the self-protect section behind both is still found. "missing ones skipped"
  // shows that a search without a result leaves the position alone: system and cloud are absent,
  // and app is still found from the start.
  struct Case {
    const char* name;
    std::u16string body;
    Seen seen;
  } cases[] = {
      {"in order", system + cloud + app + group + sync + self, {true, true, true, true, true, true}},
      {"cloud first", cloud + system + app + group + sync + self, {true, false, true, true, true, true}},
      {"app before system", app + system + cloud + group + sync + self, {true, true, false, true, true, true}},
      {"sync before groups", system + sync + group + self, {true, false, false, true, false, true}},
      {"self before sync", system + self + sync, {true, false, false, false, true, false}},
      {"missing ones skipped", app + sync, {false, false, true, false, true, false}},
      {"others between", u"<x/>" + system + u"<y/>" + app + u"<z/>", {true, false, true, false, false, false}},
  };
  for (const Case& c : cases) {
    // A new configuration per case keeps entries of one case from making the flags of the next one
    // true.
    CHipsPolicyConfig config;
    ASSERT_EQ(config.LoadMainPolicyText(u"<hips-config>" + c.body + u"</hips-config>"), 1) << c.name;
    std::list<HipsPolicy*> policies;
    config.GetGroupPolicies(u"system", &policies);
    // default-items leaves no container behind, so the cloud section is detected by its ignore
    // set.
    const Seen seen{!config.system_monitor_items.empty(), !config.ignore_set.empty(), !config.app_monitor_items.empty(),
                    !policies.empty(), !config.sync_objects.empty(), !config.self_protect_items.empty()};
    EXPECT_EQ(seen, c.seen) << c.name;
  }
}

// Inside policy-cloud-items the same holds for default-items, ignorelist and parentprocess.
TEST_F(PolicyConfigTest, CloudSectionsOutOfOrderAreNotSeen) {
  // This element shows itself only through the items that inherit from it. The app item below has
  // no ProcChain, so a value of 4 can come from nowhere else.
  const std::u16string defaults = u"<default-items ProcChain=\"4\"/>";
  const std::u16string ignore = u"<ignorelist><list-item path=\"c:\\i.exe\"/></ignorelist>";
  const std::u16string parent = u"<parentprocess><list-item path=\"c:\\p.exe\"/></parentprocess>";
  const std::u16string app = u"<app-monitor-items><item-group><monitor-item id=\"1\"/></item-group></app-monitor-items>";
  // In "ignore list first" the search for default-items passes the ignore list but still has
  // parentprocess ahead of it. In "reversed" default-items comes last, so nothing is left to find
  // after it.
  struct Case {
    const char* name;
    std::u16string inner;
    bool defaults, ignore, parent;
  } cases[] = {
      {"in order", defaults + ignore + parent, true, true, true},
      {"parents first", parent + defaults + ignore, true, true, false},
      {"ignore list first", ignore + defaults + parent, true, false, true},
      {"reversed", parent + ignore + defaults, true, false, false},
  };
  for (const Case& c : cases) {
    CHipsPolicyConfig config;
    ASSERT_EQ(config.LoadMainPolicyText(u"<hips-config><policy-cloud-items>" + c.inner + u"</policy-cloud-items>" + app +
                                        u"</hips-config>"),
              1)
        << c.name;
    // The app section must be found in each case, whatever was missed inside the cloud section,
    // because the reader leaves that element before it goes on. The next line also needs the entry
    // to exist.
    ASSERT_EQ(config.app_monitor_items.size(), 1u) << c.name;
    EXPECT_EQ(config.app_monitor_items[0].ProcChain == 4, c.defaults) << c.name;
    EXPECT_EQ(!config.ignore_set.empty(), c.ignore) << c.name;
    EXPECT_EQ(!config.parent_process_set.empty(), c.parent) << c.name;
  }
}

TEST_F(PolicyConfigTest, PoliciesAndRules) {
  CModuleLoadMgr::Instance()->Clear();
  ASSERT_EQ(Load(u"<policy-group name=\"system\">"
                 u"<policy id=\"{A}\" name=\"pa\" priority=\"5\" userBehaviourLifetime=\"60\">"
                 u"<rule id=\"7\" name=\"r7\" action=\"3\" actionId=\"{71CBDEEE-B545-4A5A-90F9-F79459613931}\""
                 u" mid=\"0-0\" excludeMid=\"5,9-10\" enableMonitorOnBinding=\"1\" logaction=\"2\" timeout=\"500\""
                 u" IsPostValid=\"1\" ForceRun=\"1\" RuleRigorValid=\"0\" RuleValidItems=\"1|4\">"
                 u"<ext-param name=\"early\"><param mid=\"1\"/></ext-param>"
                 u"<mode-param><param mode=\"4\" mid=\"1-2\" custom=\"3\"/></mode-param>"
                 u"<ext-param name=\"NoSMatch\"><param mid=\"3-4\"/></ext-param>"
                 u"<ext-param name=\"unused\"><param mid=\"1\"/></ext-param>"
                 u"</rule>"
                 u"<rule id=\"7\" action=\"1\" RuleRigorValid=\"2\" ModuleName=\"ext.dll\" UserDefinedFunc=\"Check\" FuncGUID=\"{F}\"/>"
                 u"</policy>"
                 u"<policy id=\"{B}\"/>"
                 u"</policy-group>"),
            1);
  std::list<HipsPolicy*> policies;
  EXPECT_EQ(config_.GetGroupPolicies(u"system", &policies), 0);
  ASSERT_EQ(policies.size(), 2u);
  HipsPolicy* a = policies.front();
  EXPECT_EQ(a->GetId(), u"{A}");
  EXPECT_EQ(a->name, u"pa");
  EXPECT_EQ(a->group_name, u"system");
  EXPECT_EQ(a->priority, 5);
  EXPECT_EQ(a->userBehaviourLifetime, 60);
  EXPECT_EQ(policies.back()->priority, 0);  // absent attributes read as 0
  EXPECT_EQ(policies.back()->userBehaviourLifetime, 0);

  const std::vector<HipsRule*> rules = a->CopyRules();
  ASSERT_EQ(rules.size(), 2u);
  const HipsRule* r = rules[0];
  EXPECT_EQ(r->id, 7);
  EXPECT_EQ(r->name, u"r7");
  EXPECT_EQ(r->action, 3);
  EXPECT_EQ(r->mid, (std::vector<IdRange>{{0, 0}}));
  EXPECT_EQ(r->excludeMid, (std::vector<IdRange>{{5, 5}, {9, 10}}));
  EXPECT_EQ(r->enableMonitorOnBinding, 1);
  EXPECT_EQ(r->logaction, 2);
  EXPECT_EQ(r->timeout, 500);
  EXPECT_EQ(r->flags, kRuleIsPostValid | kRuleForceRun | kRuleHasValidItems);
  EXPECT_EQ(r->RuleValidItems[1], 4);
  ASSERT_EQ(r->mode_params.size(), 1u);
  EXPECT_EQ(r->mode_params[0].custom, 3);
  // Only ext-params after the mode-param are read; each keeps its markup and its list.
  EXPECT_EQ(r->ext_params.count(u"early"), 0u);
  EXPECT_EQ(r->ext_params.at(u"NoSMatch"), u"<ext-param name=\"NoSMatch\"><param mid=\"3-4\"/></ext-param>");
  ASSERT_NE(r->GetFilterList(u"NoSMatch"), nullptr);
  EXPECT_EQ(r->GetFilterList(u"NoSMatch")->As<MidRangeList>()->ranges, (std::vector<IdRange>{{3, 4}}));
  EXPECT_EQ(r->filter_lists.count(u"unused"), 1u);  // stored, as the reply memory's handler reads any name

  const HipsRule* second = rules[1];
  EXPECT_EQ(second->flags, kRuleRigorValid);
  EXPECT_EQ(second->ModuleName, u"ext.dll");
  EXPECT_EQ(second->FuncGUID, u"{F}");
  ASSERT_EQ(config_.user_functions.size(), 1u);
  EXPECT_EQ(config_.user_functions[0]->module_name, u"ext.dll");
  EXPECT_EQ(config_.user_functions[0]->function_name, u"Check");
  // Only the rule that names an extension function is kept by the module-load manager.
  EXPECT_EQ(CModuleLoadMgr::Instance()->rule_ids, (std::list<std::int32_t>{7}));
  CModuleLoadMgr::Instance()->Clear();
  // Both rules with id 7 share one statistics record.
  EXPECT_EQ(config_.RuleStatsCount(), 1u);
  EXPECT_NE(config_.FindRuleStats(7), nullptr);
  EXPECT_EQ(config_.FindRuleStats(8), nullptr);
}

TEST_F(PolicyConfigTest, ARepeatedGroupReplacesTheEarlierOne) {
  ASSERT_EQ(Load(u"<policy-group name=\"g\"><policy id=\"{1}\"><rule id=\"1\"/></policy><policy id=\"{2}\"/></policy-group>"
                 u"<policy-group name=\"other\"><policy id=\"{3}\"/></policy-group>"
                 u"<policy-group name=\"g\"><policy id=\"{4}\"/></policy-group>"
                 u"<policy-group name=\"G\"><policy id=\"{5}\"/></policy-group>"),
            1);
  std::list<HipsPolicy*> policies;
  config_.GetGroupPolicies(u"g", &policies);
  // The groups are not merged. The second "g" discards both {1} and {2} along with their rules,
  // and {4} alone is left.
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(policies.front()->GetId(), u"{4}");
  policies.clear();
  config_.GetGroupPolicies(u"G", &policies);  // group names compare exactly
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(policies.front()->GetId(), u"{5}");
  policies.clear();
  config_.GetGroupPolicies(u"none", &policies);
  EXPECT_TRUE(policies.empty());
  // A null list is accepted and still gives 0.
  EXPECT_EQ(config_.GetGroupPolicies(u"g", nullptr), 0);
}

TEST_F(PolicyConfigTest, PathSetsAreExpandedAndUpperCased) {
  ASSERT_EQ(Load(u"<policy-cloud-items><ignorelist><list-item path=\"%SystemRoot%\\a.exe\"/>"
                 u"<list-item path=\"c:\\windows\\A.EXE\"/><list-item path=\"" + std::u16string(300, u'x') + u"\"/>"
                 u"</ignorelist><parentprocess><list-item path=\"c:\\p.exe\"/></parentprocess></policy-cloud-items>"),
            1);
  // The first path expands to the Windows directory and, in upper case, equals the second, so the
  // set keeps one entry. The path of 300 characters does not fit the expansion buffer and is left
  // out whole, not cut.
  EXPECT_EQ(config_.ignore_set, (std::set<std::u16string>{u"C:\\WINDOWS\\A.EXE"}));
  EXPECT_EQ(config_.parent_process_set, (std::set<std::u16string>{u"C:\\P.EXE"}));
}

TEST_F(PolicyConfigTest, SyncObjectsAndSelfProtectItems) {
  ASSERT_EQ(Load(u"<Mgr-Sync-Object-List><Mgr-Sync-Object-Item name=\"Global\\a\"/><x name=\"b\"/>"
                 u"<Mgr-Sync-Object-Item name=\"c\"/></Mgr-Sync-Object-List>"
                 u"<Self-Protect-Process-Config><Self-Protect-Process-Config-Item Cur=\"*\\tray.exe\" Tar=\"" +
                 std::u16string(400, u't') + u"\" DesiredAccess=\"4095\"/></Self-Protect-Process-Config>"),
            1);
  // The element x is passed over even though it has a name attribute, and the document order is
  // kept.
  EXPECT_EQ(config_.sync_objects, (std::list<std::u16string>{u"Global\\a", u"c"}));
  // The list starts with one entry so that the size check below proves the call replaces the
  // contents and does not append.
  std::list<SelfProtectItem> items{SelfProtectItem{}};
  config_.TakeSelfProtectItems(&items);
  EXPECT_TRUE(config_.self_protect_items.empty());
  ASSERT_EQ(items.size(), 1u);
  const SelfProtectItem& item = items.front();
  EXPECT_EQ(item.Cur, u"*\\tray.exe");
  // Tar is cut from 400 characters to 259, which leaves one unit of its field for the terminator.
  EXPECT_EQ(item.Tar.size(), 259u);
  EXPECT_EQ(item.DesiredAccess, 4095u);
  const auto record = item.Encode();
  EXPECT_EQ(record.size(), 1072u);
  EXPECT_EQ(record[8], 1);
  // Text in the record is UTF-16 with the low byte first, so character i of Cur starts at byte 16
  // + 2 * i, and of Tar at 544 + 2 * i.
  EXPECT_EQ(record[16], u'*');
  EXPECT_EQ(record[16 + 2 * 10], 0);  // NUL after the 10 characters of Cur
  EXPECT_EQ(record[544 + 2 * 258], u't');
  EXPECT_EQ(record[544 + 2 * 259], 0);  // Tar keeps its terminator
  // 4095 is 0x0FFF, stored low byte first: 0xFF here and 0x0F in the next byte.
  EXPECT_EQ(record[1068], 0xFF);
  EXPECT_EQ(record[1069], 0x0F);
}

// The checks run in the order length, XML, root element. The fourth text opens with the right root
// but is not closed, and it fails as XML before a section is looked at. The last one is well
// formed and fails on its root.
TEST_F(PolicyConfigTest, TextsThatAreNoPolicyLoadNothing) {
  struct Case {
    std::u16string text;
    PolicyLoadStatus status;
  } cases[] = {
      {u"<hips-conf>", PolicyLoadStatus::kTooShort},  // 11 characters
      {u"", PolicyLoadStatus::kTooShort},
      {u"this is not xml at all", PolicyLoadStatus::kNotXml},
      {u"<hips-config><system-monitor-items>", PolicyLoadStatus::kNotXml},
      {u"<other-config></other-config>", PolicyLoadStatus::kNoHipsConfig},
  };
  for (const Case& c : cases) {
    CHipsPolicyConfig config;
    EXPECT_EQ(config.LoadMainPolicyText(c.text), 0);
    EXPECT_EQ(config.load_status(), c.status) << PolicyLoadStatusName(config.load_status());
    EXPECT_TRUE(config.system_monitor_items.empty());
    EXPECT_TRUE(config.policy_groups.empty());
  }
}

TEST_F(PolicyConfigTest, ALoadReplacesWhatTheLastOneBuilt) {
  ASSERT_EQ(Load(u"<system-monitor-items><item-group><monitor-item id=\"1\"/></item-group></system-monitor-items>"
                 u"<policy-cloud-items><default-items CloudPolicy=\"2-1|4\" PolicyWhiteValidItems=\"1,4\"/>"
                 u"</policy-cloud-items>"
                 u"<policy-group name=\"system\"><policy id=\"{A}\"/></policy-group>"),
            1);
  // "1,4" switches on the flags at index 1 and index 4.
  EXPECT_EQ(std::vector<int>(PolicyWhiteValidFlags(), PolicyWhiteValidFlags() + 6), (std::vector<int>{0, 1, 0, 0, 1, 0}));
  ASSERT_EQ(Load(u"<system-monitor-items><item-group><monitor-item id=\"2\"/></item-group></system-monitor-items>"
                 u"<policy-cloud-items><default-items PolicyWhiteValidItems=\"2\"/></policy-cloud-items>"),
            1);
  ASSERT_EQ(config_.system_monitor_items.size(), 1u);
  EXPECT_EQ(config_.system_monitor_items[0].id, 2);
  EXPECT_TRUE(config_.policy_groups.empty());
  // The process-wide cloud values are those of the new policy alone.
  EXPECT_EQ(std::vector<int>(PolicyWhiteValidFlags(), PolicyWhiteValidFlags() + 6), (std::vector<int>{0, 0, 1, 0, 0, 0}));
  // The first load set index 2 to level 4 with "2-1|4". The second has default-items without
  // CloudPolicy, and its table is built from the start values again.
  EXPECT_EQ(HipsClientMode::Instance()->tables[0][2].level, 1);  // the built-in default, not 4
  ASSERT_EQ(Load(u""), 1);
  // This body has no default-items, so the parser of the flags is never reached. The zeros show
  // that the load resets them without its help.
  EXPECT_EQ(std::vector<int>(PolicyWhiteValidFlags(), PolicyWhiteValidFlags() + 6), (std::vector<int>(6, 0)));
}

// A decision or a group switch of the host may still hold a policy, a rule, a filter list or a
// statistics record of a load that a later one replaced (a second engine load while events
// run): they stay usable until the configuration goes, while lookups see only the new load.
TEST_F(PolicyConfigTest, WhatAnEarlierLoadHandedOutOutlivesTheNextLoad) {
  ASSERT_EQ(Load(u"<policy-group name=\"system\"><policy id=\"{OLD}\"><rule id=\"7\""
                 u" actionId=\"{71CBDEEE-B545-4A5A-90F9-F79459613931}\">"
                 u"<ext-param name=\"NoSMatch\"><param mid=\"3-4\"/></ext-param></rule></policy></policy-group>"),
            1);
  std::list<HipsPolicy*> policies;
  config_.GetGroupPolicies(u"system", &policies);
  ASSERT_EQ(policies.size(), 1u);
  HipsPolicy* old_policy = policies.front();
  HipsRule* old_rule = old_policy->CopyRules().at(0);
  RuleStats* old_stats = config_.FindRuleStats(7);
  ASSERT_NE(old_stats, nullptr);

  for (const std::u16string& next : {std::u16string(u"<hips-config><policy-group name=\"system\"><policy id=\"{NEW}\">"
                                                     u"<rule id=\"8\"/></policy></policy-group></hips-config>"),
                                     std::u16string(u"not a policy")}) {
    config_.LoadMainPolicyText(next);
    EXPECT_EQ(old_policy->GetId(), u"{OLD}");
    EXPECT_EQ(old_rule->GetFilterList(u"NoSMatch")->As<MidRangeList>()->ranges, (std::vector<IdRange>{{3, 4}}));
    old_stats->Record(5);
    EXPECT_EQ(config_.FindRuleStats(7), nullptr);
  }
  EXPECT_EQ(config_.RuleStatsCount(), 0u);  // the failed load published no records
  EXPECT_EQ(Load(u"<policy-group><policy><rule id=\"8\"/></policy></policy-group>"), 1);
  ASSERT_NE(config_.FindRuleStats(8), nullptr);
  EXPECT_EQ(config_.FindRuleStats(8)->TotalMs(), 0u);  // a new load's records start at zero
}

// The reader of the main policy does not fill custom_rules, so the test puts the entries in
// directly. The registry getter picks the two of kind 2, and the file getter picks one of the
// remaining kinds.
TEST_F(PolicyConfigTest, CustomRulesAreSplitByKind) {
  for (std::int32_t kind : {1, 2, 2, 3}) {
    CustomRule r;
    r.kind = kind;
    config_.custom_rules.push_back(r);
  }
  std::list<CustomRule> registry, files;
  config_.GetCustomRegRules(&registry);
  config_.GetCustomFileRules(&files);
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_EQ(files.size(), 1u);
  // A null destination is tolerated.
  config_.GetCustomRegRules(nullptr);
}

}  // namespace
