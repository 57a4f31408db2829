// DriverProcessListHandler: tells the drivers the process group of a starting process.
#include <string>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "foundation/codec/driver_events.h"
#include "foundation/codec/rkksp_request.h"
#include "handlers/process_rule_handlers.h"
#include "policy/filter_list_lookups.h"

namespace {
// The group answer that names no group: the next list is asked.
constexpr int kNoGroup = 1;
}  // namespace

int DriverProcessListHandler(HipsRule* rule, MonitorItem* /*item*/, void* context, HipsEvent* event, int* verdict,
                             MatchContext* match) {
  auto* engine = static_cast<CBulwark*>(context);
  if (verdict == nullptr || engine == nullptr || engine->driver_ready_ == 0) return 1;
  *verdict = kVerdictAllow;
  if (event == nullptr || event->type != kEventProcess || event->record == nullptr) return 1;
  const auto* record = static_cast<const DriverEventType0*>(event->record);
  const std::u16string path(record->image_path);
  int group = FindFileInfoGroup(rule, path);
  if (group == kNoGroup) group = FindMd5Group(rule, path);
  if (group == kNoGroup) group = FindSignerGroup(rule, path, match != nullptr ? match->signer_cache : nullptr);
  if (group == 0 || group == kNoGroup || engine->driver_mgr_ == nullptr) return 1;
  std::uint8_t entry[8] = {};
  rkksp::StoreU32(entry, record->process_id);
  rkksp::StoreU32(entry + 4, static_cast<std::uint32_t>(group));
  engine->driver_mgr_->AddProcessEntry(entry, DriverStatusOut(engine->driver_status_));
  return 1;
}
