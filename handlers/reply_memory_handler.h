// ReplyMemoryHandler: answers an event from the engine's reply memory.
#pragma once

class HipsRule;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;

// The HipsRuleHandler of {71CBDEEE-B545-4A5A-90F9-F79459613931}; `context` is the engine. 1 with
// the remembered verdict (and the context's no-remember flag set, so the answer is not recorded
// back) when the memory answers, else 0.
int ReplyMemoryHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                       MatchContext* match);
