// SecFilterHandler: process and file events that the rule's "secFilter" allows for the item and
// the decision's security level are allowed.
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "handlers/other_rule_handlers.h"
#include "policy/filter_list_lookups.h"
#include "policy/monitor_item.h"

int SecFilterHandler(HipsRule* rule, MonitorItem* item, void* /*context*/, HipsEvent* event, int* verdict,
                     MatchContext* match) {
  if (event == nullptr || item == nullptr || match == nullptr || verdict == nullptr) return 0;
  if (event->type != kEventProcess && event->type != kEventFile) return 0;
  // Only an entry whose action is 0 decides; a blocking entry or none leaves the event to the
  // rules after this one.
  if (MatchSecFilter(rule, static_cast<std::uint32_t>(item->id), match->level) != kVerdictAllow) return 0;
  *verdict = kVerdictAllow;
  return 1;
}
