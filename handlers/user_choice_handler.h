// UserChoiceHandler: decides an event from the user's permanent choices in the user-choice
// store, after an optional check of the engine's trust interface.
#pragma once

class HipsRule;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;

// The HipsRuleHandler of {F5A2F496-0238-40d8-BDD7-98CCE431DFA6}; `context` is the engine.
// 1 when the trust interface vouches for a file (verdict 0) or a stored choice is found (its
// answer 0 or 1 becomes the verdict and the match kind; another answer changes neither);
// 0 when nothing is stored, or only an allow for the marked ancestor.
int UserChoiceHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                      MatchContext* match);
