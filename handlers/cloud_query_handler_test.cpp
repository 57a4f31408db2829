#include "handlers/cloud_query_handler.h"

#include <gtest/gtest.h>

#include "engine/bulwark.h"
#include "engine/decision_caches.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "platform/win/machine.h"
#include "policy/monitor_item.h"
#include "scan/cloud_query.h"

namespace {

// The cloud manager of this process is never started: a query that is asked ends as "not
// enabled" (status 5), one that is not asked leaves the status 0.
TEST(CloudQueryHandlerTest, AsksTheCloudOnlyWhileTheDecisionLetsIt) {
  win::ScopedMachine machine;
  CBulwark engine;
  const struct {
    const char* what;
    std::int32_t cloud_query_flag, prompt_pending, item_id;
    std::uint32_t status;
  } cases[] = {
      {"asked", 1, 0, 1002, kCloudNotEnabled},
      {"the cloud-query flag is off", 0, 0, 1002, 0},
      {"a prompt is pending", 1, 1, 1002, 0},
      {"the limited item within its quota", 1, 0, kLimitedEventItemId, kCloudNotEnabled},
  };
  for (const auto& c : cases) {
    MonitorItem item;
    item.id = c.item_id;
    MatchContext match;
    match.objects = new EventObjectSet();
    match.cloud_query_flag = c.cloud_query_flag;
    match.prompt_pending = c.prompt_pending;
    match.cloud_result_kind = 9;
    HipsEvent event;
    event.type = kEventFile;
    int verdict = 7;
    EXPECT_EQ(CloudQueryHandler(nullptr, &item, &engine, &event, &verdict, &match), 0) << c.what;
    EXPECT_EQ(verdict, 7) << c.what;
    EXPECT_EQ(match.objects->cloud_status, c.status) << c.what;
    EXPECT_EQ(match.cloud_result_kind, c.status != 0 ? 0 : 9) << c.what;
  }

  // Once the engine's quota of limited events is spent, the limited item asks no more.
  while (engine.CountLimitedEvent() == 0) {
  }
  MonitorItem limited;
  limited.id = kLimitedEventItemId;
  MatchContext match;
  match.objects = new EventObjectSet();
  HipsEvent event;
  int verdict = 7;
  EXPECT_EQ(CloudQueryHandler(nullptr, &limited, &engine, &event, &verdict, &match), 0);
  EXPECT_EQ(match.objects->cloud_status, 0u);
}

}  // namespace
