#include "engine/handler_registry.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "engine/match_context.h"
#include "engine/registries/network_cmd.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"

namespace {

using event_road_testing::EngineUnderTest;
using event_road_testing::HandlerProbe;
using event_road_testing::ProbeHandler;

// Row 0 of the built-in table, whose handler is null there. Its mixed letter case is what lets the
// case-sensitivity test tell it from an all-lowercase copy.
constexpr char16_t kUserChoice[] = u"{F5A2F496-0238-40d8-BDD7-98CCE431DFA6}";

class Registry : public ::testing::Test {
 protected:
  int Invoke(const std::u16string& action_id, HipsRule* rule, int* verdict, MatchContext* match) {
    HipsEvent event;
    MonitorItem item;
    return engine->InvokeRuleHandler(&item, &event, rule, action_id, verdict, match);
  }

  // Declaration order matters: the machine is set up before the engine is built and outlives it,
  // and `engine` is read from `t`, so it must come after it.
  win::ScopedMachine machine;
  EngineUnderTest t;
  CBulwark* engine = t.engine();
  HipsRule rule{7, nullptr};
};

TEST_F(Registry, RegisteringReplacesAndUnregisteringRemoves) {
  HandlerProbe first, second;
  first.result = 1;
  second.result = 1;
  second.verdict = 3;
  MatchContext match;
  int verdict = 0;
  engine->RegisterMonitorHandler(u"{X}", &first, &ProbeHandler);
  engine->RegisterMonitorHandler(u"{X}", &second, &ProbeHandler);
  EXPECT_EQ(Invoke(u"{X}", &rule, &verdict, &match), 1);
  EXPECT_EQ(first.calls.load(), 0);
  EXPECT_EQ(second.calls.load(), 1);
  EXPECT_EQ(verdict, 3);
  // Both registrations used one text, so the second took over the first one's slot and the count
  // stays at 1.
  EXPECT_EQ(engine->handlers_.size(), 1u);
  engine->UnregisterMonitorHandler(u"{X}");
  engine->UnregisterMonitorHandler(u"{NEVER-REGISTERED}");
  EXPECT_EQ(Invoke(u"{X}", &rule, &verdict, &match), 0);
  EXPECT_EQ(second.calls.load(), 1);
  EXPECT_TRUE(engine->handlers_.empty());
}

TEST_F(Registry, TextsMatchExactlyAndCaseSensitively) {
  HandlerProbe probe;
  probe.result = 1;
  engine->RegisterMonitorHandler(kUserChoice, &probe, &ProbeHandler);
  MatchContext match;
  int verdict = 0;
  EXPECT_EQ(Invoke(u"{f5a2f496-0238-40d8-bdd7-98cce431dfa6}", &rule, &verdict, &match), 0);
  // A trailing space is enough to miss, since the text is not trimmed before the lookup.
  EXPECT_EQ(Invoke(std::u16string(kUserChoice) + u" ", &rule, &verdict, &match), 0);
  EXPECT_EQ(probe.calls.load(), 0);
  EXPECT_EQ(Invoke(kUserChoice, &rule, &verdict, &match), 1);
}

TEST_F(Registry, AHandlerStartsWithoutTheMarkBitAndFallsBackOnTheTrustClassWhenAsked) {
  MatchContext match;
  match.Prepare(MonitorItem());
  match.objects->flags = 1;
  HandlerProbe probe;  // undecided
  // Returns 100 if the mark bit is still set and 0 if it was cleared. The 0 also counts as
  // undecided, which the fallback checks below depend on.
  engine->RegisterMonitorHandler(u"{U}", &probe, [](HipsRule*, MonitorItem*, void*, HipsEvent*, int*, MatchContext* m) {
    return static_cast<int>(m->objects->flags & 1u) * 100;
  });
  int verdict = -1;
  EXPECT_EQ(Invoke(u"{U}", &rule, &verdict, &match), 0);  // it saw the bit cleared
  // With RuleValidItems and no verified object, the fallback allows at level 1.
  rule.flags = kRuleHasValidItems;
  // The handler still returns 0; the 1 and the allow verdict come from the fallback.
  EXPECT_EQ(Invoke(u"{U}", &rule, &verdict, &match), 1);
  EXPECT_EQ(verdict, 0);
  EXPECT_EQ(match.kind, kMatchAllowed);
  EXPECT_EQ(match.level, 1);
  // A pending prompt keeps the fallback out.
  match.prompt_pending = 1;
  // The previous call left 0 here, so without this reset an untouched verdict could not be told
  // from an allow.
  verdict = -1;
  EXPECT_EQ(Invoke(u"{U}", &rule, &verdict, &match), 0);
  EXPECT_EQ(verdict, -1);
}

TEST_F(Registry, TheBuiltInTableHasFortyRowsInOrderAndRegistersTheBuiltOnes) {
  std::size_t count = 0;
  const BuiltInHandlerRow* rows = BuiltInHandlerTable(&count);
  ASSERT_EQ(count, 40u);
  EXPECT_EQ(std::u16string(rows[0].action_id), kUserChoice);
  EXPECT_EQ(std::u16string(rows[19].action_id), u"{55AC9B10-AD73-4494-BCBB-E450AEC96075}");
  EXPECT_EQ(std::u16string(rows[39].action_id), u"{D3123750-6971-430c-8C90-33E5416A19BC}");
  for (std::size_t i : {7u, 20u, 21u, 35u}) {
    EXPECT_EQ(rows[i].handler, &NoDecisionHandler) << i;
  }
  EXPECT_EQ(rows[19].handler, &ExtensionRuleHandler);
  engine->RegisterRuleHandlers();
  std::size_t built = 0;
  for (std::size_t i = 0; i < count; ++i) {
    RegisteredHandler h;
    const bool registered = engine->handlers_.Find(rows[i].action_id, &h);
    EXPECT_EQ(registered, rows[i].handler != nullptr) << rows[i].handler_name;
    if (registered) {
      EXPECT_EQ(h.context, engine);
      ++built;
    }
  }
  // Equality also shows that no two built rows share a text, because the later one would have
  // replaced the earlier and made the size smaller.
  EXPECT_EQ(engine->handlers_.size(), built);
  // A rule naming a handler whose component has not landed decides nothing.
  MatchContext match;
  int verdict = -1;
  // The row is null, so the lookup fails and the call returns before it touches the verdict.
  EXPECT_EQ(Invoke(kUserChoice, &rule, &verdict, &match), 0);
  EXPECT_EQ(verdict, -1);
  // Stop's clear leaves no registration behind.
  engine->handlers_.clear();
  EXPECT_TRUE(engine->handlers_.empty());
}

TEST_F(Registry, ExtensionRulesAreSuppressedByTheKeyList) {
  CNetworkCmd* cmd = CNetworkCmd::Instance();
  {
    CAutoLock hold(cmd->lock);
    cmd->keys = {7, 9};
  }
  EXPECT_EQ(cmd->ContainsKey(9), 1);  // the list is off: never consulted
  cmd->key_list_on.store(1);
  EXPECT_EQ(cmd->ContainsKey(9), 0);
  EXPECT_EQ(cmd->ContainsKey(8), 1);
  HipsRule suppressed{9, nullptr};
  MatchContext match;
  HipsEvent event;
  MonitorItem item;
  int verdict = -1;
  // Id 9 is on the active list, so the handler returns before it reaches the extensions.
  EXPECT_EQ(ExtensionRuleHandler(&suppressed, &item, engine, &event, &verdict, &match), 0);
  EXPECT_EQ(verdict, -1);
  // The list outlives this test's engine; left on, it would suppress rules 7 and 9 in later tests.
  cmd->key_list_on.store(0);
  {
    CAutoLock hold(cmd->lock);
    cmd->keys.clear();
  }
  EXPECT_EQ(NoDecisionHandler(&suppressed, &item, engine, &event, &verdict, &match), 0);
}

}  // namespace
