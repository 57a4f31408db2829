// CloudQueryHandler: asks the cloud about the event, from the stored answers of the file result
// cache, while the match context lets the cloud be asked and no prompt is pending.
#pragma once

class HipsRule;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;

// The HipsRuleHandler of {4A7053E5-0BAA-476d-8D3B-DA3874204580}: the cloud query's result (1
// when a stored answer decided, the verdict written), 0 when it does not ask.
int CloudQueryHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                      MatchContext* match);
