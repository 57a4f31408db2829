#include "handlers/cloud_query_handler.h"

#include "engine/bulwark.h"
#include "engine/decision_caches.h"
#include "engine/match_context.h"
#include "scan/cloud_query.h"

int CloudQueryHandler(HipsRule* /*rule*/, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                      MatchContext* match) {
  // The context is the engine that registered the handler.
  auto* engine = static_cast<CBulwark*>(context);
  if (engine == nullptr || item == nullptr || match == nullptr) return 0;
  if (match->cloud_query_flag == 0 || match->prompt_pending != 0) return 0;
  if (item->id == kLimitedEventItemId && engine->CountLimitedEvent() != 0) return 0;
  match->cloud_result_kind = 0;
  return CCloudQueryContext::QueryEvent(verdict, match, &engine->cloud_query_, item->id, event);
}
