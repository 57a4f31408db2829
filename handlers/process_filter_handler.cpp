// ProcessFilterHandler: the four process filter lists, asked in turn until one answers.
#include <string>

#include "engine/bulwark.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "handlers/process_rule_handlers.h"
#include "policy/filter_list_lookups.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

// Whether the rule's logaction asks for this answer to be logged: 0 every answer, 1 the allowing
// ones (0, 5), 2 the blocking ones (1, 6).
bool Logged(std::int32_t logaction, int answer) {
  switch (logaction) {
    case 0: return true;
    case 1: return answer == 0 || answer == 5;
    case 2: return answer == 1 || answer == 6;
    default: return false;
  }
}

}  // namespace

int ProcessFilterHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                         MatchContext* match) {
  auto* engine = static_cast<CBulwark*>(context);
  if (engine == nullptr || item == nullptr || match == nullptr || match->kind != kMatchUndecided ||
      match->objects == nullptr || match->objects->objects[1] == nullptr) {
    return 0;
  }
  ObjectInfo* subject = match->objects->objects[1];
  const std::u16string path = subject->path;
  const auto pid = static_cast<std::uint32_t>(subject->cache_key);
  const auto item_id = static_cast<std::uint32_t>(item->id);
  int answer = MatchProcessNameFilter(rule, item_id, path);
  if (answer == kNoFilterDecision) answer = MatchFileInfoFilter(rule, path, item_id);
  if (answer == kNoFilterDecision) answer = MatchChildProcessFilter(&engine->nt_query_, rule, item_id, pid);
  if (answer == kNoFilterDecision) answer = MatchMd5Filter(rule, item_id, path);
  if (answer == kNoFilterDecision) return 0;
  if (verdict != nullptr) {
    if (answer == 0) *verdict = 2;
    if (answer == 1) *verdict = 3;
  }
  match->kind = answer;
  if (rule != nullptr && Logged(rule->logaction, answer)) engine->AddRecentDecision(item->group, event, answer);
  return 1;
}
