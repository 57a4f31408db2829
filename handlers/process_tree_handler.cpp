#include "handlers/process_tree_handler.h"

#include "engine/hips_event.h"
#include "engine/process_tree.h"
#include "foundation/codec/driver_events.h"
#include "policy/hips_policy.h"

namespace {
constexpr std::uint32_t kProcessCreated = 5;
// HasProcGroup's answer for a listed number.
constexpr std::int32_t kProcGroupListed = 4;
}  // namespace

int ProcessTreeHandler(HipsRule* rule, MonitorItem* /*item*/, void* /*context*/, HipsEvent* event, int* /*verdict*/,
                       MatchContext* /*match*/) {
  if (event == nullptr || event->type != kEventProcess || event->record == nullptr) return 0;
  const auto* record = static_cast<const DriverEventType0*>(event->record);
  if (record->operation != kProcessCreated || record->target_process_id == 0) return 0;
  CHipsProcessTree* tree = CHipsProcessTree::Instance();
  if (tree->InUse()) tree->OnProcessCreate(*record);
  // As the rule lists them: the target id is compared with the procgroup numbers.
  if (rule != nullptr && rule->HasProcGroup(static_cast<std::int32_t>(record->target_process_id)) == kProcGroupListed) {
    return 1;
  }
  return 0;
}
