// MarkEventHandler: marks the event (the object set's mark bit), which keeps the trust-class
// fallback of later rules from deciding it.
#include "engine/match_context.h"
#include "handlers/other_rule_handlers.h"

namespace {
// A cloud flag that keeps the mark off the event.
constexpr std::uint32_t kNoMarkCloudFlag = 0x20000000;
constexpr std::uint32_t kMarkBit = 0x1;
}  // namespace

int MarkEventHandler(HipsRule* /*rule*/, MonitorItem* /*item*/, void* /*context*/, HipsEvent* /*event*/,
                     int* /*verdict*/, MatchContext* match) {
  if (match == nullptr || match->objects == nullptr) return 0;
  if ((match->cloud_flags & kNoMarkCloudFlag) == 0) match->objects->flags |= kMarkBit;
  return 0;
}
