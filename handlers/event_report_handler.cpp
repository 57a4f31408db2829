// EventReportHandler: reports the event's acting process to the report queue, with the second
// path the item calls for (the object, or the marked ancestor of the process-chain items, or, for
// item 18600, the object as the reported path). The queue folds repeats; nothing is decided.
#include <string>

#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "handlers/acting_process.h"
#include "handlers/other_rule_handlers.h"
#include "policy/monitor_item.h"
#include "scan/asyn_report_mgr.h"

namespace {

constexpr std::int32_t kPathReportItem = 18600;

// The first record of the subject's parent chain that a handler added (the ancestor mark).
std::u16string MarkedAncestorPath(const ObjectInfo* subject) {
  for (const ObjectInfo* r = subject->parent; r != nullptr; r = r->parent) {
    if ((r->flags & object_flags::kAncestorMark) != 0) return r->path;
  }
  return {};
}

}  // namespace

int EventReportHandler(HipsRule* /*rule*/, MonitorItem* item, void* /*context*/, HipsEvent* event, int* /*verdict*/,
                       MatchContext* match) {
  if (item == nullptr || match == nullptr || match->objects == nullptr) return 0;
  const ObjectInfo* subject = match->objects->objects[1];
  if (subject == nullptr) return 0;
  const ObjectInfo* object = match->objects->objects[0];
  const std::u16string object_path = object != nullptr ? object->path : std::u16string();
  // The acting process's id as the record holds it; a subject record made for no process (a
  // handler's replacement) has no id of its own.
  std::uint32_t process_id = static_cast<std::uint32_t>(subject->cache_key);
  if (subject->cache_key == -1) {
    const ActingProcess acting = FindActingProcess(event, true);
    process_id = acting.process_id != nullptr ? *acting.process_id : 0;
  }
  CAsynReportMgr* queue = CAsynReportMgr::Instance();
  switch (item->id) {
    case 13010:
    case 13011:
    case 13012:
    case 13020:
      queue->AddReport(subject->path, nullptr, process_id, item->id, CAsynReportMgr::kProcessReport, object_path);
      break;
    case 13014:
    case 13015:
      queue->AddReport(subject->path, nullptr, process_id, item->id, CAsynReportMgr::kPathReport,
                       MarkedAncestorPath(subject));
      break;
    case kPathReportItem:
      queue->AddPathReport(object_path, nullptr, process_id, kPathReportItem, subject->path);
      break;
    default:
      queue->AddReport(subject->path, nullptr, process_id, item->id, CAsynReportMgr::kPathReport, object_path);
      break;
  }
  return 0;
}
