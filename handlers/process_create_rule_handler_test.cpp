// The process-start rules (CBulwark::MatchProcessCreateRules through ProcessCreateRuleHandler)
// and the process filter lists (ProcessFilterHandler).
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/wtoi.h"
#include "handlers/process_rule_handlers.h"
#include "platform/win/machine.h"
#include "policy/filter_list.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

constexpr char16_t kTool[] = u"C:\\Tools\\tool.exe";
constexpr char16_t kShell[] = u"C:\\Windows\\explorer.exe";

// A condition on the started process (object) or the starting one (subject).
ProcessCreateCondition On(bool object, std::map<std::u16string, std::u16string> properties = {}) {
  return ProcessCreateCondition{object ? 1 : 0, std::move(properties)};
}
ProcessCreateCondition ToolName() { return On(true, {{u"FileName", u"TOOL.EXE"}}); }
ProcessCreateCondition ShellPath() { return On(false, {{u"FilePath", u"*\\explorer.exe"}}); }
ProcessCreateCondition OtherName() { return On(true, {{u"FileName", u"other.exe"}}); }

class ProcessStartRulesTest : public testing::Test {
 protected:
  void SetUp() override { engine_->firewall_group_enabled_ = 1; }

  // A process start of kTool by kShell; `with_object` false leaves slot 0 empty.
  int Decide(MatchContext* match, int* verdict, bool with_object = true) {
    record_ = DriverEventType0{};
    record_.process_id = 1876;
    std::char_traits<char16_t>::copy(record_.image_path, kShell, std::char_traits<char16_t>::length(kShell));
    std::char_traits<char16_t>::copy(record_.target_image_path, u"C:\\Tools\\tool.exe  ", 19);
    event_.type = kEventProcess;
    event_.record = &record_;
    match->objects = new EventObjectSet();
    if (with_object) match->objects->objects[0] = new ObjectInfo(kRoleObject, kTool, -1);
    match->objects->objects[1] = new ObjectInfo(kRoleSubject, kShell, 1876);
    return ProcessCreateRuleHandler(nullptr, &item_, engine_.get(), &event_, verdict, match);
  }

  void Rules(std::vector<ProcessCreateRule> rules) { engine_->process_create_rules_ = std::move(rules); }

  win::ScopedMachine machine_;
  std::unique_ptr<CBulwark> engine_ = std::make_unique<CBulwark>();
  MonitorItem item_;
  DriverEventType0 record_{};
  HipsEvent event_;
};

ProcessCreateRule Rule(std::int32_t action, std::vector<ProcessCreateCondition> conditions) {
  ProcessCreateRule rule;
  rule.action = action;
  rule.conditions = std::move(conditions);
  return rule;
}

TEST_F(ProcessStartRulesTest, ConditionWalk) {
  struct Case {
    const char* what;
    std::vector<ProcessCreateCondition> conditions;
    bool with_object;
    bool matches;
  };
  const Case cases[] = {
      {"one matching condition", {ToolName()}, true, true},
      {"object and subject", {ToolName(), ShellPath()}, true, true},
      {"a failing property", {ToolName(), OtherName()}, true, false},
      {"missing then match", {ToolName(), ShellPath()}, false, true},
      {"match then missing", {ShellPath(), ToolName()}, false, false},
      {"empty after a match", {ShellPath(), On(false)}, true, true},
      {"empty after false", {ToolName(), On(false)}, false, false},
      {"empty alone", {On(true)}, true, false},
      {"no conditions", {}, true, false},
      {"two properties, one fails",
       {On(true, {{u"FileName", u"tool.exe"}, {u"FilePath", u"D:\\*"}})}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rules({Rule(1, c.conditions)});
    MatchContext match;
    int verdict = -1;
    EXPECT_EQ(Decide(&match, &verdict, c.with_object), 1);
    EXPECT_EQ(verdict, c.matches ? kVerdictBlock : kVerdictAllow);
    EXPECT_EQ(match.cloud_query_flag, 0);
  }
}

TEST_F(ProcessStartRulesTest, FirstMatchingRuleDecidesByItsAction) {
  ProcessCreateRule prompt = Rule(2, {ToolName()});
  prompt.notifyType = u"Start tool?";
  prompt.secLevel = 3;
  ProcessCreateRule cloud = Rule(7, {ToolName()});
  cloud.notifyType = u"ask the cloud";
  cloud.procPolicyId = 41;
  cloud.peInfor = 6;
  cloud.whitelist = 0;
  struct Case {
    std::vector<ProcessCreateRule> rules;
    int result, verdict, kind;
  };
  const Case cases[] = {
      {{Rule(0, {ToolName()}), Rule(1, {ToolName()})}, 1, kVerdictAllow, kMatchUndecided},
      {{Rule(1, {OtherName()}), Rule(1, {ToolName()})}, 1, kVerdictBlock, kMatchUndecided},
      {{prompt}, 0, -1, kMatchPrompt},
      {{cloud}, 0, -1, kMatchUndecided},
      {{Rule(9, {ToolName()}), Rule(1, {ToolName()})}, 0, -1, kMatchUndecided},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Rules(cases[i].rules);
    MatchContext match;
    int verdict = -1;
    EXPECT_EQ(Decide(&match, &verdict), cases[i].result);
    EXPECT_EQ(verdict, cases[i].verdict);
    EXPECT_EQ(match.kind, cases[i].kind);
  }
  Rules({prompt});
  MatchContext asked;
  int verdict = -1;
  Decide(&asked, &verdict);
  EXPECT_EQ(asked.tip_text, u"Start tool?");
  EXPECT_EQ(asked.level, 3);
  EXPECT_EQ(asked.prompt_pending, 1);

  Rules({cloud});
  MatchContext queried;
  Decide(&queried, &verdict);
  EXPECT_EQ(queried.tip_text, u"ask the cloud");
  EXPECT_EQ(queried.cloud_policy_id, 41);
  EXPECT_EQ(queried.pe_information, 6);
  EXPECT_EQ(queried.rule20002_flag, 0);
  EXPECT_EQ(queried.cloud_query_flag, 1);
  EXPECT_EQ(queried.prompt_pending, 0);
}

TEST_F(ProcessStartRulesTest, InactiveGroupOrOtherEventsAllowOrPass) {
  Rules({Rule(1, {ToolName()})});
  engine_->firewall_group_enabled_ = 0;
  MatchContext inactive;
  int verdict = -1;
  EXPECT_EQ(Decide(&inactive, &verdict), 1);
  EXPECT_EQ(verdict, kVerdictAllow);

  engine_->firewall_group_enabled_ = 1;
  MatchContext file_event;
  verdict = -1;
  Decide(&file_event, &verdict);
  event_.type = kEventFile;
  verdict = -1;
  EXPECT_EQ(ProcessCreateRuleHandler(nullptr, &item_, engine_.get(), &event_, &verdict, &file_event), 0);
  EXPECT_EQ(verdict, -1);
  // Without a subject record the handler stops.
  event_.type = kEventProcess;
  delete file_event.objects->objects[1];
  file_event.objects->objects[1] = nullptr;
  EXPECT_EQ(ProcessCreateRuleHandler(nullptr, &item_, engine_.get(), &event_, &verdict, &file_event), 0);
  // Null texts allow at once.
  MatchContext direct;
  EXPECT_EQ(engine_->MatchProcessCreateRules(nullptr, u"x", &verdict, &direct), 1);
  EXPECT_EQ(verdict, kVerdictAllow);
}

// ProcessFilterHandler over a rule whose lists are given as ext-param texts.
class ProcessFilterTest : public testing::Test {
 protected:
  void List(const std::u16string& name, const std::u16string& params) {
    rule_.actionId = u"{3F358F4D-2B14-4cac-9B5D-2B1FDF2A6EE9}";
    rule_.SetFilterList(name, CreateFilterList(u"<ext-param name=\"" + name + u"\">" + params + u"</ext-param>",
                                               rule_.actionId, name)
                                  .release());
  }
  int Run(MatchContext* match, int* verdict) {
    record_.process_id = 2412;
    event_.type = kEventProcess;
    event_.record = &record_;
    match->objects = new EventObjectSet();
    match->objects->objects[1] = new ObjectInfo(kRoleSubject, u"C:\\Users\\User\\Downloads\\bad.exe", 2412);
    return ProcessFilterHandler(&rule_, &item_, engine_.get(), &event_, verdict, match);
  }

  win::ScopedMachine machine_;
  std::unique_ptr<CBulwark> engine_ = std::make_unique<CBulwark>();
  HipsPolicy policy_;
  HipsRule rule_{5, &policy_};
  MonitorItem item_;
  DriverEventType0 record_{};
  HipsEvent event_;
};

TEST_F(ProcessFilterTest, NameFilterAnswerDecidesAndLogsByLogaction) {
  item_.id = 3001;
  item_.group = u"process start";
  struct Case {
    const char16_t* action;
    std::int32_t logaction;
    int verdict;
    bool logged;
  };
  const Case cases[] = {
      {u"0", 0, 2, true},  {u"1", 0, 3, true},  {u"0", 1, 2, true},  {u"1", 1, 3, false},
      {u"1", 2, 3, true},  {u"0", 2, 2, false}, {u"5", 1, -1, true}, {u"6", 2, -1, true},
      {u"5", 2, -1, false}, {u"1", 3, 3, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    engine_->recent_decisions_.clear();
    rule_.logaction = c.logaction;
    List(u"processNameFilter", std::u16string(u"<param fileName=\"*\\bad.exe\" action=\"") + c.action + u"\"/>");
    // A later list that would answer otherwise is never asked.
    List(u"md5filter", u"<param fileName=\"bad\" fileMd5=\"00\" action=\"1\"/>");
    MatchContext match;
    int verdict = -1;
    EXPECT_EQ(Run(&match, &verdict), 1);
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(match.kind, KVStringUtils::_wtoi(c.action));
    EXPECT_EQ(engine_->recent_decisions_.size(), c.logged ? 1u : 0u);
  }
}

TEST_F(ProcessFilterTest, NoAnswerOrDecidedBeforeLeavesTheEvent) {
  MatchContext nothing;
  int verdict = -1;
  EXPECT_EQ(Run(&nothing, &verdict), 0);  // no list
  EXPECT_EQ(nothing.kind, kMatchUndecided);
  List(u"processNameFilter", u"<param fileName=\"*\\bad.exe\" action=\"1\"/>");
  MatchContext decided;
  decided.kind = kMatchAllowed;
  EXPECT_EQ(Run(&decided, &verdict), 0);
  EXPECT_EQ(verdict, -1);
  EXPECT_TRUE(engine_->recent_decisions_.empty());
}

}  // namespace
