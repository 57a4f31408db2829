// The rule-handler contract: a handler registered under a policy rule's actionId text decides
// (non-zero result, verdict in the slot) or lets the decision go on with the next rule (0).
#pragma once

#include <cstdint>

struct HipsEvent;
struct MatchContext;
struct MonitorItem;
class HipsRule;

using HipsRuleHandler = int (*)(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event,
                                int* verdict, MatchContext* match);

struct RegisteredHandler {
  void* context = nullptr;
  HipsRuleHandler handler = nullptr;
};
