// ProcessCreateRuleHandler: a process start decided by the process-creation rules.
#include <string>

#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "handlers/process_rule_handlers.h"

namespace {
// Larger started images are not digested before the rules run.
constexpr std::uint32_t kDigestLimit = 0x100000;
}  // namespace

int ProcessCreateRuleHandler(HipsRule* /*rule*/, MonitorItem* /*item*/, void* context, HipsEvent* event,
                             int* verdict, MatchContext* match) {
  auto* engine = static_cast<CBulwark*>(context);
  if (engine == nullptr || event == nullptr || event->type != kEventProcess || event->record == nullptr ||
      match == nullptr || match->objects == nullptr || match->objects->objects[1] == nullptr) {
    return 0;
  }
  const auto* record = static_cast<const DriverEventType0*>(event->record);
  std::u16string target(record->target_image_path);
  TrimRight(&target);
  if (ObjectInfo* object = match->objects->objects[0]; object != nullptr && object->GetFileSize() <= kDigestLimit) {
    object->GetMD5();
  }
  const std::u16string subject(record->image_path);
  return engine->MatchProcessCreateRules(subject.c_str(), target.c_str(), verdict, match);
}
