// ReplyMemoryHandler on an engine's reply memory: a remembered verdict decides and is not
// recorded back; nothing remembered lets the next rule run.
#include "handlers/reply_memory_handler.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/bulwark.h"
#include "engine/match_context.h"
#include "foundation/codec/driver_events.h"
#include "platform/win/machine.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

TEST(ReplyMemoryHandlerTest, ARememberedVerdictDecidesAndIsNotRecordedBack) {
  win::ScopedMachine machine;
  auto engine = std::make_unique<CBulwark>();
  HipsPolicy policy;
  HipsRule rule(9, &policy);
  MonitorItem item;
  item.id = 3002;
  item.group = u"process protection";
  DriverEventType0 record{};
  record.process_id = 3120;
  HipsEvent event;
  event.type = kEventProcess;
  event.record = &record;

  MatchContext first;
  int verdict = -1;
  EXPECT_EQ(ReplyMemoryHandler(&rule, &item, engine.get(), &event, &verdict, &first), 0);
  EXPECT_EQ(verdict, -1);
  EXPECT_EQ(first.no_remember, 0);

  ASSERT_EQ(engine->reply_memory_.Record(&first, &event, &item, 1), 1);
  MatchContext second;
  EXPECT_EQ(ReplyMemoryHandler(&rule, &item, engine.get(), &event, &verdict, &second), 1);
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(second.no_remember, 1);

  EXPECT_EQ(ReplyMemoryHandler(&rule, &item, nullptr, &event, &verdict, &second), 0);
}

}  // namespace
