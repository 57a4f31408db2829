// ServerConfigHandler: obtains the server configuration object and allows every event that has
// an acting process record.
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "handlers/other_rule_handlers.h"
#include "handlers/server_config.h"

int ServerConfigHandler(HipsRule* /*rule*/, MonitorItem* /*item*/, void* /*context*/, HipsEvent* /*event*/,
                        int* verdict, MatchContext* match) {
  CGetServerConfig::Instance();
  if (verdict != nullptr && match != nullptr && match->objects != nullptr && match->objects->objects[1] != nullptr) {
    *verdict = kVerdictAllow;
  }
  return 1;
}
