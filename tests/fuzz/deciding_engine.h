// The engine that the event-road fuzz targets decide on: a fresh engine on the target's machine
// with monitor items that cover every operation of the process, file, registry and
// process-access classes, and one activated rule that decides each event from its access mask,
// as a rule handler does.
#pragma once

#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

class DecidingEngine {
 public:
  DecidingEngine() {
    using event_road_testing::EngineUnderTest;
    using event_road_testing::Item;
    t_.AddItems({Item(1, kClassProcess, 0xFFFFFFFF, u"*"), Item(2, kClassFile, 0xFFFFFFFF, u"*"),
                 Item(3, kClassRegistry, 0xFFFFFFFF, u"C:\\*"), Item(4, kClassProcessAccess, 0xFFFFFFFF, u"*")});
    t_.engine()->RegisterMonitorHandler(kDecider, nullptr, &Decide);
    HipsPolicy* policy = t_.NewPolicy(u"{F022}");
    EngineUnderTest::AddRule(policy, 1, 3, kDecider, {{0, 0}});
    t_.engine()->ActivatePolicy(policy);
  }
  CBulwark* engine() { return t_.engine(); }

 private:
  static constexpr char16_t kDecider[] = u"{F022DEC1-0000-0000-0000-000000000000}";
  static int Decide(HipsRule*, MonitorItem*, void*, HipsEvent* event, int* verdict, MatchContext*) {
    *verdict = event->access_mask & 1;
    return 1;
  }
  // The machine exists before the engine, which reads it as it is made.
  struct OnTheMachine {
    OnTheMachine() { TargetMachine(); }
  } machine_;
  event_road_testing::EngineUnderTest t_;
};

}  // namespace fuzz
