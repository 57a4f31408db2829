#include "engine/event_decision.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/codec/tlv_list_builder.h"
#include "foundation/text/fixed_text.h"
#include "engine/hips_client_mode.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/pe_test_image.h"
#include "policy/hips_policy.h"

namespace {

using event_road_testing::EngineUnderTest;
using event_road_testing::HandlerProbe;
using event_road_testing::Item;
using event_road_testing::ProbeHandler;

// A rule with action 3 names its handler by such an id, which must equal the id the handler was
// registered under. With an unregistered id the rule is passed over.
constexpr char16_t kProbeA[] = u"{0000000A-0000-0000-0000-000000000000}";
constexpr char16_t kProbeB[] = u"{0000000B-0000-0000-0000-000000000000}";
constexpr std::uint32_t kWrite = 0x2;  // file class, operation code 1

// DecideFile goes through the `engine` member, so a test that builds its own engine points this
// member at it for the call and puts the old value back afterwards.
class Decision : public ::testing::Test {
 protected:
  // A file event of `subject` on `file`.
  int DecideFile(const std::u16string& subject, const std::u16string& file, std::uint32_t mask = kWrite,
                 const RkkspRequest* request = nullptr, void* client_result = nullptr,
                 const std::u16string& second = u"") {
    // The event and the path arguments point into this stack record, so it has to live until
    // DecideEvent returns. As everything here except `engine` is local, several threads can call
    // DecideFile at once.
    DriverEventType3 record{};
    KVStringUtils::CopyToFixed(record.image_path, subject);
    KVStringUtils::CopyToFixed(record.file_path, file);
    KVStringUtils::CopyToFixed(record.second_path, second);
    HipsEvent event;
    event.type = kEventFile;
    event.record = &record;
    event.client_result = client_result;
    // -1 is a value that no test here expects from a decision, so a DecideEvent that left the
    // verdict unwritten would show up. The return value is checked apart from it: it is 0 whether
    // the verdict is 0, 1 or 3.
    int verdict = -1;
    EXPECT_EQ(DecideEvent(&event, record.image_path, engine, kClassFile, mask, record.file_path,
                          record.second_path, &verdict, request),
              0);
    return verdict;
  }

  // Each tuple is rule id, action, handler id and flags. `mid` holds the item id ranges that all
  // the given rules bind to; the default {0, 0} binds them to whatever item the test added, as
  // with items 50, 60 and 70.
  HipsPolicy* ActivePolicy(std::vector<std::tuple<std::int32_t, std::int32_t, std::u16string, std::uint32_t>> rules,
                           std::vector<IdRange> mid = {{0, 0}}) {
    // The counter gives each policy of a test its own id, {P0}, then {P1}, so that a second policy
    // does not take the place of the first. One character is added to '0', so only ten policies
    // get a digit.
    HipsPolicy* p = t.NewPolicy(u"{P" + std::u16string(1, static_cast<char16_t>(u'0' + policies_++)) + u"}");
    for (auto& [id, action, action_id, flags] : rules) EngineUnderTest::AddRule(p, id, action, action_id, mid, flags);
    EXPECT_EQ(engine->ActivatePolicy(p), 1);
    return p;
  }

  // The order of these members matters. The machine is built before the engine and destroyed after
  // it, and `engine` takes its value from `t`, which must therefore be declared first.
  win::ScopedMachine machine;
  EngineUnderTest t;
  CBulwark* engine = t.engine();
  HandlerProbe a, b;
  int policies_ = 0;

  void SetUp() override {
    engine->RegisterMonitorHandler(kProbeA, &a, &ProbeHandler);
    engine->RegisterMonitorHandler(kProbeB, &b, &ProbeHandler);
  }
};

TEST_F(Decision, TheFirstMatchingEngineRuleInListOrderDecides) {
  t.AddItems({Item(10, kClassFile, 0x3, u"C:\\A\\*", 1), Item(11, kClassFile, 0x2, u"*", 0),
              Item(12, kClassFile, 0x2, u"C:\\A\\*", 1)});
  EXPECT_EQ(DecideFile(u"C:\\A\\x.exe", u"C:\\f.txt"), 1);
  EXPECT_EQ(DecideFile(u"C:\\B\\y.exe", u"C:\\f.txt"), 0);
  // Patterns and paths compare without regard to case.
  EXPECT_EQ(DecideFile(u"c:\\a\\X.EXE", u"C:\\f.txt"), 1);
  EXPECT_EQ(engine->hit_counters_[10].Load(), 2u);
  EXPECT_EQ(engine->hit_counters_[11].Load(), 1u);
  EXPECT_EQ(engine->hit_counters_.count(12), 0u);
  // Clearing the counters (Init, UnInit) starts every count again.
  {
    CAutoLock hold(engine->hit_lock_);
    engine->hit_counters_.clear();
  }
  EXPECT_EQ(engine->hit_counters_.count(10), 0u);
  EXPECT_EQ(DecideFile(u"C:\\A\\x.exe", u"C:\\f.txt"), 1);
  EXPECT_EQ(engine->hit_counters_[10].Load(), 1u);
}

TEST_F(Decision, MatchingTakesMaskClassAndAllThreePatterns) {
  MonitorItem with_targets = Item(20, kClassFile, 0x6, u"*\\tool.exe", 1);
  with_targets.subject1 = u"C:\\Secret\\*";
  with_targets.subject2 = u"*.bak";
  // Item 21 would give verdict 1 for any subject with mask 0x2 if the class were ignored, so the
  // cases with that mask that expect 0 also prove the class test.
  t.AddItems({with_targets, Item(21, kClassRegistry, 0x2, u"*", 1)});
  struct Case {
    const char* what;
    std::uint32_t mask;
    const char16_t* file;
    const char16_t* second;
    int verdict;
  } cases[] = {
      {"all three match", 0x2, u"C:\\SECRET\\a", u"x.BAK", 1},
      {"mask inside the operation", 0x6, u"C:\\Secret\\a", u"x.bak", 1},
      {"mask partly outside", 0x3, u"C:\\Secret\\a", u"x.bak", 0},
      {"mask 0 matches nothing", 0, u"C:\\Secret\\a", u"x.bak", 0},
      {"subject1 mismatch", 0x2, u"C:\\Public\\a", u"x.bak", 0},
      {"subject2 mismatch", 0x2, u"C:\\Secret\\a", u"x.txt", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideFile(u"D:\\bin\\tool.exe", c.file, c.mask, nullptr, nullptr, c.second), c.verdict) << c.what;
  }
  // An item of another class never matches a file event.
  EXPECT_EQ(DecideFile(u"D:\\x.exe", u"C:\\Secret\\a"), 0);
  // Empty subject patterns pass on the operator pattern and mask alone.
  EXPECT_EQ(MatchMonitorItem(Item(1, 1, 0x2, u"*"), 0x2, u"a", u"b", u"c"), 1);
  // subject1 and subject2 are set on this item, but a pattern whose path is null is not tested, so
  // the operator pattern and the mask alone decide.
  EXPECT_EQ(MatchMonitorItem(with_targets, 0x2, u"d:\\TOOL.EXE", nullptr, nullptr), 1);
}

TEST_F(Decision, ANamedEngineRuleIsFoundByIdOnly) {
  MonitorItem by_id_only = Item(30, kClassFile, 0x2, u"*", 1);
  by_id_only.operatorType = 1;
  t.AddItems({by_id_only});
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\f"), 0);  // never by pattern
  TlvListBuilder named;
  // Field 10 of the request carries the engine rule id. Mask 0 matches nothing by pattern, so
  // verdict 1 below can only come from the lookup by id.
  named.Number(10, 30);
  const RkkspRequest r = named.Request(kRkkspFile, 1, 1);
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\f", 0, &r), 1);  // the mask plays no part then
  // A request naming an id that no engine rule has: an empty item, verdict 0.
  TlvListBuilder missing;
  missing.Number(10, 5000);
  const RkkspRequest m = missing.Request(kRkkspFile, 1, 1);
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\f", kWrite, &m), 0);
  // An id field longer than 4 bytes names nothing.
  TlvListBuilder wide;
  // The first four bytes would read as 30 in little-endian order, and item 30 would then give 1.
  // Verdict 0 shows that the field is dropped rather than cut short.
  wide.Raw(10, {30, 0, 0, 0, 0});
  const RkkspRequest w = wide.Request(kRkkspFile, 1, 1);
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\f", 0, &w), 0);
}

TEST_F(Decision, ARemovedEngineRuleAllowsWhateverItsItemSays) {
  t.AddItems({Item(40, kClassFile, 0x2, u"*", 1)}, /*system=*/0);
  ActivePolicy({{1, 1, u"", 0}});
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\f"), 0);
  EXPECT_EQ(engine->hit_counters_[40].Load(), 1u);
}

TEST_F(Decision, BoundRulesRunInOrderUntilOneDecides) {
  struct Case {
    const char* what;
    std::vector<std::tuple<std::int32_t, std::int32_t, std::u16string, std::uint32_t>> rules;
    int item_action;
    int verdict;
    int a_calls;
    int b_calls;
  } cases[] = {
      {"5, handler undecided, 1", {{1, 5, u"", 0}, {2, 3, kProbeA, 0}, {3, 1, u"", 0}}, 0, 1, 1, 0},
      {"0 ends the run", {{1, 0, u"", 0}, {2, 3, kProbeA, 0}, {3, 1, u"", 0}}, 1, 0, 0, 0},
      {"1 ends the run", {{1, 1, u"", 0}, {2, 0, u"", 0}}, 0, 1, 0, 0},
      {"no bound rule, item action 1", {}, 1, 1, 0, 0},
      {"no bound rule, item action 2", {}, 2, 0, 0, 0},
      {"undecided handlers fall back on the item", {{1, 3, kProbeA, 0}, {2, 3, kProbeA, 0}}, 1, 1, 2, 0},
      {"no handler registered: the next rule runs", {{1, 3, u"{NOT-REGISTERED}", 0}, {2, 3, kProbeB, 0}}, 1, 1, 0, 1},
      {"post-validation rules are skipped in the main run", {{1, 3, kProbeA, kRuleIsPostValid}, {2, 1, u"", 0}}, 0,
       1, 1, 0},
  };
  int item_id = 100;
  for (const Case& c : cases) {
    // Each case gets its own machine, engine and probes, so bound rules and call counts do not
    // carry over from the case before.
    win::ScopedMachine fresh;
    EngineUnderTest local;
    HandlerProbe pa, pb;
    local.engine()->RegisterMonitorHandler(kProbeA, &pa, &ProbeHandler);
    local.engine()->RegisterMonitorHandler(kProbeB, &pb, &ProbeHandler);
    local.AddItems({Item(++item_id, kClassFile, 0x2, u"*", c.item_action)});
    HipsPolicy* p = local.NewPolicy(u"{P}");
    for (auto& [id, action, action_id, flags] : c.rules) EngineUnderTest::AddRule(p, id, action, action_id, {{0, 0}}, flags);
    local.engine()->ActivatePolicy(p);
    // DecideFile uses the member, so it is pointed at the local engine for one call. It must be
    // restored before the loop body ends, because `local` is destroyed there and the member would
    // dangle.
    CBulwark* saved = engine;
    engine = local.engine();
    EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\f"), c.verdict) << c.what;
    engine = saved;
    EXPECT_EQ(pa.calls.load(), c.a_calls) << c.what;
    EXPECT_EQ(pb.calls.load(), c.b_calls) << c.what;
  }
}

TEST_F(Decision, AHandlerThatDecidesGivesItsVerdictAndSeesTheDriverValue) {
  t.AddItems({Item(50, kClassFile, 0x2, u"*", 0)});
  a.result = 1;
  a.verdict = 3;
  ActivePolicy({{1, 3, kProbeA, 0}, {2, 3, kProbeB, 0}});
  TlvListBuilder list;
  // Field 16 is the driver value that the handler gets to see. Verdict 3 comes back unchanged, so
  // a handler's verdict is not reduced to 0 or 1, and its result 1 stops the run before probe B.
  list.Number(16, 0xABCD);
  const RkkspRequest r = list.Request(kRkkspFile, 1, 1);
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\f", kWrite, &r), 3);
  EXPECT_EQ(a.saw_driver_value, 0xABCDu);
  EXPECT_EQ(a.saw_post_pass, 0);
  EXPECT_EQ(b.calls.load(), 0);
}

TEST_F(Decision, PostRulesRunAfterwardsAndOnlyForceRunOnesMayChangeTheVerdict) {
  t.AddItems({Item(60, kClassFile, 0x2, u"*", 0)});
  a.result = 1;
  a.verdict = 1;
  b.result = 1;
  b.verdict = 0;
  // The deciding rule, then a ForceRun rule the main run never reached, then a post-validation
  // rule: the ForceRun handler replaces the verdict; the post-validation one sees it and keeps it.
  ActivePolicy({{1, 3, kProbeA, 0}, {2, 3, kProbeB, kRuleForceRun}, {3, 3, kProbeA, kRuleIsPostValid}});
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\f"), 0);
  EXPECT_EQ(b.calls.load(), 1);
  EXPECT_EQ(b.saw_post_pass, 1);
  EXPECT_EQ(b.saw_post_verdict, 1);
  EXPECT_EQ(a.calls.load(), 2);
  EXPECT_EQ(a.saw_post_pass, 1);
  EXPECT_EQ(a.saw_post_verdict, 0);
}

TEST_F(Decision, AForceRunRuleThatRanInTheMainRunDoesNotRunAgain) {
  t.AddItems({Item(61, kClassFile, 0x2, u"*", 1)});
  // The probe does not decide, so verdict 1 is the item's own action. A second call would mean
  // that the pass afterwards had forgotten which ForceRun rules already ran.
  ActivePolicy({{1, 3, kProbeA, kRuleForceRun}});
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\f"), 1);
  EXPECT_EQ(a.calls.load(), 1);
}

TEST_F(Decision, ModeParametersAndTheRule20002FlagSkipRules) {
  t.AddItems({Item(70, kClassFile, 0x2, u"*", 0)});
  HipsPolicy* p = t.NewPolicy(u"{M}");
  HipsRule* skipped = EngineUnderTest::AddRule(p, 1, 1, u"", {{0, 0}});
  // Rule 1 has action 1 and would end the run with verdict 1. Since its entries for mode 1 do not
  // list item 70, it is skipped, and rule 2, which lists 70, calls its handler. That one does not
  // decide, which leaves the item's action 0.
  skipped->mode_params.push_back(ModeParam{1, 0, {{30, 30}}});  // mode 1 entries, none lists 70
  HipsRule* listed = EngineUnderTest::AddRule(p, 2, 3, kProbeA, {{0, 0}});
  listed->mode_params.push_back(ModeParam{1, 0, {{70, 70}}});
  engine->ActivatePolicy(p);
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\f"), 0);
  EXPECT_EQ(a.calls.load(), 1);

  // A handler that clears the rule-20002 flag makes the rule of id 20002 skip.
  win::ScopedMachine fresh;
  EngineUnderTest local;
  HandlerProbe clear;
  local.engine()->RegisterMonitorHandler(
      kProbeA, &clear, [](HipsRule*, MonitorItem*, void*, HipsEvent*, int*, MatchContext* m) {
        // The rules of one decision share the match context, so what a handler writes here affects
        // the rules after it. Rule 20002 has action 1, so verdict 0 proves that it was skipped.
        m->rule20002_flag = 0;
        return 0;
      });
  local.AddItems({Item(71, kClassFile, 0x2, u"*", 0)});
  HipsPolicy* q = local.NewPolicy(u"{Q}");
  EngineUnderTest::AddRule(q, 1, 3, kProbeA, {{0, 0}});
  EngineUnderTest::AddRule(q, 20002, 1, u"", {{0, 0}});
  local.engine()->ActivatePolicy(q);
  CBulwark* saved = engine;
  engine = local.engine();
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\f"), 0);
  engine = saved;
}

TEST_F(Decision, TheTrustClassFallbackDecidesForRulesThatAskForIt) {
  // Without the flag an undecided handler leaves the item's action (block); with flag 0x4 and
  // no verified object the fallback allows.
  t.AddItems({Item(80, kClassFile, 0x2, u"C:\\Plain\\*", 1), Item(81, kClassFile, 0x2, u"C:\\Trust\\*", 1)});
  // The ranges keep each rule on its own item. Both items have action 1 and both rules use the
  // same undecided probe, so the flag alone makes the difference between verdicts 1 and 0.
  ActivePolicy({{1, 3, kProbeA, 0}}, {{80, 80}});
  ActivePolicy({{2, 3, kProbeA, kRuleHasValidItems}}, {{81, 81}});
  EXPECT_EQ(DecideFile(u"C:\\Plain\\x.exe", u"C:\\f"), 1);
  EXPECT_EQ(DecideFile(u"C:\\Trust\\x.exe", u"C:\\f"), 0);
  EXPECT_EQ(a.calls.load(), 2);
}

TEST_F(Decision, TheFileKindRuleWritesOnlyIntoTheClientsOwnRecord) {
  t.AddItems({Item(19000, kClassFile, 0x2, u"*", 0)});
  a.result = 1;
  ActivePolicy({{1, 3, kProbeA, 0}});
  // The request's field 16 is a plain value: with no result record beside the event, nothing is
  // written anywhere, whatever the value looks like.
  std::uint8_t result_record[24];
  // 0xEE marks untouched bytes: a file kind of 0 written by mistake would change them, which a
  // record filled with zeros could not show.
  std::fill(std::begin(result_record), std::end(result_record), 0xEE);
  TlvListBuilder list;
  list.Number(16, 0x12345678);
  const RkkspRequest r = list.Request(kRkkspFile, 1, 1);
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\missing.dll", kWrite, &r), 0);
  // The object does not exist (no PE image), so even with the record nothing is written.
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\missing.dll", kWrite, &r, result_record), 0);
  EXPECT_EQ(result_record[20], 0xEE);
}

TEST_F(Decision, TheFileKindOfAVerifiedImageGoesIntoTheClientsRecord) {
  const std::vector<std::uint8_t> image = pe_testing::PeImage({});
  win::HANDLE f = win::CreateFileW(u"C:\\lib.dll", win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, win::INVALID_HANDLE_VALUE);
  win::DWORD done = 0;
  ASSERT_TRUE(win::WriteFile(f, image.data(), static_cast<win::DWORD>(image.size()), &done, nullptr));
  // The file was opened with share mode 0, which keeps other opens out while the handle lives, so
  // it has to be closed before the decision looks at the image.
  win::CloseHandle(f);
  MonitorItem item = Item(19000, kClassFile, 0x2, u"*", 0);
  item.CloudValidItem = 1;  // the object is verified
  t.AddItems({item});
  a.result = 1;
  ActivePolicy({{1, 3, kProbeA, 0}});
  std::uint8_t result_record[24];
  std::fill(std::begin(result_record), std::end(result_record), 0xEE);
  EXPECT_EQ(DecideFile(u"C:\\x.exe", u"C:\\lib.dll", kWrite, nullptr, result_record), 0);
  // The kind fills the last four bytes, 20 to 23, of the 24-byte record. Byte 19 must keep its
  // mark, which shows that the write does not begin too early.
  EXPECT_EQ(result_record[19], 0xEE);
  for (int i = 20; i < 24; ++i) EXPECT_EQ(result_record[i], 0) << i;  // file kind 0: nothing trusts it
}

TEST_F(Decision, TheDriversProcessKeysReachTheObjects) {
  t.AddItems({Item(95, kClassProcess, 0x400, u"*", 0)});
  struct Keys {
    std::uint32_t subject = 0, object = 0;
  } keys;
  engine->RegisterMonitorHandler(u"{KEYS}", &keys, [](HipsRule*, MonitorItem*, void* c, HipsEvent*, int*, MatchContext* m) {
    auto* k = static_cast<Keys*>(c);
    // Index 1 is the acting process and index 0 its target. Field 14 (0x1111) belongs to the first
    // and field 15 (0x2222) to the second, so exchanged indexes would fail both checks below.
    k->subject = m->objects->objects[1]->driver_process_key;
    k->object = m->objects->objects[0]->driver_process_key;
    return 0;
  });
  ActivePolicy({{1, 3, u"{KEYS}", 0}});
  DriverEventType0 record{};
  KVStringUtils::CopyToFixed(record.image_path, u"C:\\parent.exe");
  KVStringUtils::CopyToFixed(record.target_image_path, u"C:\\child.exe");
  HipsEvent event;
  event.type = kEventProcess;
  event.record = &record;
  TlvListBuilder list;
  list.Number(14, 0x1111).Number(15, 0x2222);
  const RkkspRequest r = list.Request(kRkkspProcess, 1, 1);
  int verdict = -1;
  DecideEvent(&event, record.image_path, engine, kClassProcess, 0x400, record.target_image_path, nullptr, &verdict, &r);
  EXPECT_EQ(keys.subject, 0x1111u);
  EXPECT_EQ(keys.object, 0x2222u);
  // The test never sets this field; DecideEvent copies its mask argument into the event.
  EXPECT_EQ(event.access_mask, 0x400u);
}

TEST(MatchContextPrepare, MergesTheProtectionModeTable) {
  MonitorItem item;
  for (int i = 0; i < 6; ++i) item.cloud_pairs[i] = {2, 1};
  item.cloud_pairs[5] = {4, 3};
  HipsClientMode* mode = HipsClientMode::Instance();
  // The mode object is a single instance shared by all tests. These entries have no effect in mode
  // 1, where the pairs stay as the item gives them; in mode 4 table 2 is merged in.
  for (int i = 0; i < 6; ++i) mode->tables[2][i] = {3, 2};
  MatchContext in_mode_1;
  in_mode_1.Prepare(item);
  EXPECT_EQ(in_mode_1.pairs[0].level, 2);
  EXPECT_EQ(in_mode_1.pairs[0].action, 1);
  EXPECT_EQ(in_mode_1.kind, kMatchUndecided);
  EXPECT_NE(in_mode_1.objects, nullptr);
  EXPECT_NE(in_mode_1.signer_cache, nullptr);

  mode->mode.store(4);
  MatchContext in_mode_4;
  in_mode_4.Prepare(item);
  // Mode and table are put back at once so that later tests find them unchanged. The context still
  // holds the merged values afterwards, so it does not read the table again.
  mode->mode.store(1);
  for (int i = 0; i < 6; ++i) mode->tables[2][i] = {};
  EXPECT_EQ(in_mode_4.pairs[0].level, 3);
  EXPECT_EQ(in_mode_4.pairs[0].action, 1);
  EXPECT_EQ(in_mode_4.pairs[5].level, 4);
  // Item pair {4, 3} meets mode pair {3, 2}: the level is the greater one, 4, and action 3 ranks
  // as 0, so the mode's 2 wins.
  EXPECT_EQ(in_mode_4.pairs[5].action, 2);  // the item's 3 counts as 0
}

TEST(MergeLevelActionPair, TheStricterActionAndTheGreaterLevelWin) {
  struct Case {
    LevelActionPair item, mode, merged;
  } cases[] = {
      {{2, 1}, {3, 2}, {3, 1}}, {{0, 6}, {0, 1}, {0, 6}}, {{0, 2}, {0, 5}, {0, 2}}, {{0, 5}, {0, 0}, {0, 5}},
      {{0, 3}, {0, 7}, {0, 0}}, {{-5, 4}, {-2, 0}, {-2, 0}}, {{1, 7}, {0, 5}, {1, 5}},
  };
  for (const Case& c : cases) {
    const LevelActionPair m = MergeLevelActionPair(c.item, c.mode);
    EXPECT_EQ(m.level, c.merged.level);
    EXPECT_EQ(m.action, c.merged.action) << c.item.action << " " << c.mode.action;
  }
}

TEST(PairActions, ApplyPairActionAndTrustClasses) {
  struct PairCase {
    int action, verdict, decided, prompt;
  } pair_cases[] = {{0, 0, 1, 0}, {1, 1, 1, 0}, {2, -1, 0, 1}, {5, 0, 0, 1}, {6, 1, 0, 1}, {3, -1, 0, 0}, {9, -1, 0, 0}};
  for (const PairCase& c : pair_cases) {
    MatchContext m;
    m.pairs[2] = {7, c.action};
    int verdict = -1;
    EXPECT_EQ(ApplyPairAction(&m, 2, &verdict), c.decided) << c.action;
    EXPECT_EQ(verdict, c.verdict) << c.action;
    EXPECT_EQ(m.prompt_pending, c.prompt) << c.action;
    EXPECT_EQ(m.kind, c.action);
    EXPECT_EQ(m.level, 7);
  }
  struct KindCase {
    std::uint32_t kinds;
    int trust_class;
  } kind_cases[] = {{0, 0},           {1u << 2, 1},         {(1u << 4) | (1u << 1), 1}, {1u << 1, 2},
                    {1u << 5, 2},     {(1u << 1) | (1u << 5), 2}, {(1u << 1) | (1u << 3), 3}, {1u << 3, 4},
                    {(1u << 3) | 1u, 5}, {1u, 0},           {1u << 6, 0}};
  for (const KindCase& c : kind_cases) EXPECT_EQ(TrustClassFromKinds(c.kinds), c.trust_class) << c.kinds;
}

TEST(RecordRuleLatency, CountsBucketsLongestAndTotal) {
  RuleStats stats;
  for (std::uint32_t t : {0u, 99u, 100u, 450u, 999u, 1999u, 2000u, 70000u}) RecordRuleLatency(&stats, t);
  EXPECT_EQ(stats.Below(0), 2u);
  EXPECT_EQ(stats.Below(1), 1u);
  EXPECT_EQ(stats.Below(2), 1u);
  EXPECT_EQ(stats.Below(3), 1u);
  EXPECT_EQ(stats.Below(4), 1u);
  EXPECT_EQ(stats.Below(5), 2u);
  EXPECT_EQ(stats.LongestMs(), 70000u);
  EXPECT_EQ(stats.TotalMs(), 0u + 99 + 100 + 450 + 999 + 1999 + 2000 + 70000);
  RecordRuleLatency(nullptr, 5);
  RecordRuleLatency(12345, 5);  // no record for the id: nothing happens
}

// Many threads decide while another activates and deactivates the policy whose rules they run:
// each decision sees the bound rules either before or after a change, never a torn list.
TEST_F(Decision, DecisionsRunWhileRulesAreBoundAndUnbound) {
  t.AddItems({Item(90, kClassFile, 0x2, u"C:\\Apps\\*", 0), Item(91, kClassFile, 0x2, u"*", 0)});
  // The probe's answer is set before the threads start, since they all read it. Bound, item 90
  // gives 1 through this probe; unbound, the same path gives 0. Both are valid results while the
  // policy changes.
  a.result = 1;
  a.verdict = 1;
  HipsPolicy* p = t.NewPolicy(u"{CHURN}");
  // Binding the rule makes item 90's engine rule active, unbinding it removes it again.
  EngineUnderTest::AddRule(p, 1, 3, kProbeA, {{90, 90}})->enableMonitorOnBinding = 1;
  EngineUnderTest::AddRule(p, 2, 5, u"", {{90, 91}});
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> blocked{0};
  std::vector<std::thread> deciders;
  for (int i = 0; i < 8; ++i) {
    deciders.emplace_back([&, i] {
      // Each thread decides at least 400 times and goes on until the changes are over, so
      // decisions and changes overlap. The limit of 100000 below ends a thread even if the changes
      // take very long.
      for (int n = 0; n < 400 || !stop.load(); ++n) {
        const int v = DecideFile(i % 2 ? u"C:\\Apps\\a.exe" : u"C:\\Other\\b.exe", u"C:\\f");
        if (v != 0 && v != 1) bad.fetch_add(1);
        if (v == 1) blocked.fetch_add(1);
        if (i % 2 == 0 && v != 0) bad.fetch_add(1);  // item 91 has no blocking rule
        if (n > 100000) break;
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    engine->ActivatePolicy(p);
    engine->DeactivatePolicy(p->GetId());
  }
  // The last round ended with a deactivation, so the policy is activated once more to make the
  // single decision after the join predictable.
  engine->ActivatePolicy(p);
  stop.store(true);
  for (auto& d : deciders) d.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(DecideFile(u"C:\\Apps\\a.exe", u"C:\\f"), 1);
  // With all deciding threads joined, nobody can still be reading an old rule list, so every
  // retired copy must be reclaimable and the count must drop to 0.
  engine->ReclaimBindingCopies();
  EXPECT_EQ(engine->bound_rules_.retired_count(), 0u);
}

}  // namespace
