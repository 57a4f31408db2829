#include "handlers/reply_memory_handler.h"

#include "engine/bulwark.h"
#include "engine/match_context.h"

int ReplyMemoryHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                       MatchContext* match) {
  auto* engine = static_cast<CBulwark*>(context);
  if (engine == nullptr || match == nullptr) return 0;
  if (engine->reply_memory_.Lookup(rule, event, verdict, item, match) == 0) return 0;
  match->no_remember = 1;
  return 1;
}
