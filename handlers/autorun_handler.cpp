#include "handlers/autorun_handler.h"

#include <string_view>

#include "drivers/driver_mgr.h"
#include "engine/autorun_monitor.h"
#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "foundation/codec/driver_events.h"

int MonitorNewAutorunFile(HipsRule* /*rule*/, MonitorItem* /*item*/, void* context, HipsEvent* event,
                          int* /*verdict*/, MatchContext* /*match*/) {
  auto* engine = static_cast<CBulwark*>(context);
  if (!engine || engine->autorun_monitoring_.load() == 0) return 0;
  // Only a registry record has value data; another event's record is shorter.
  if (!event || event->type != kEventRegistry || !event->record) return 0;
  const auto* record = static_cast<const DriverEventType2*>(event->record);
  // The value data as the driver sent them: not terminated when the field is full.
  std::size_t n = 0;
  while (n < kDriverTextUnits && record->value_data[n]) ++n;
  const std::u16string_view path(record->value_data, n);
  if (path.empty() || ContainsSystemFolderPattern(path) || IsInProgramFolder(path)) return 0;
  // Without waiting: Stop may hold the manager while it joins this thread.
  DriverMgrHold mgr(engine, std::try_to_lock);
  if (mgr) SendAutorunRecord(mgr.get(), path);
  return 0;
}
