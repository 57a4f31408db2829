// TrayPromptHandler: the rule handler that asks the user through the tray program, turns the
// reply into the verdict and remembers it (user-behaviour list, notify records, user choices).
#pragma once

#include <cstdint>

class CBulwark;
class HipsRule;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;

// The HipsRuleHandler of the six prompt actionIds; `context` is the engine. 0 when the event,
// the verdict slot, the item, the match context or the engine is missing (nothing decided);
// otherwise 1 with the verdict in the slot. Blocks the calling thread while the tray is asked.
int TrayPromptHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                      MatchContext* match);

// 4 with the verdict set to 0 when one of the subject's nearest six ancestors runs the engine's
// prompt-exempt program; else 5. An empty path, of the exemption or of an ancestor, never
// matches.
int CheckAncestorPath(int* verdict, CBulwark* engine, HipsEvent* event, MatchContext* match);

// Monitor item whose permanent choices stay with the subject itself, never an ancestor.
constexpr std::int32_t kSubjectOnlyChoiceItemId = 2801;
