#include <string>

#include "drivers/net_driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/network_monitoring.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "handlers/network_handlers.h"
#include "platform/libs/tessel/file_cmd_helper.h"
#include "platform/libs/tessel/path_helper.h"
#include "policy/network_monitoring.h"

int NetworkProcessHandler(HipsRule*, MonitorItem*, void* context, HipsEvent* event, int*, MatchContext* match) {
  auto* engine = static_cast<CBulwark*>(context);
  if (!engine || !match || !engine->network_started_.load() || match->kind != kMatchUndecided) return 0;
  if (!event || event->type != kEventProcess || !event->record) return 0;
  auto* record = static_cast<DriverEventType0*>(event->record);

  // The started process's executable, from the command text the driver reported.
  std::size_t n = 0;
  while (n < kDriverTextUnits && record->target_image_path[n] != 0) ++n;
  const std::u16string command(record->target_image_path, n);
  char16_t started[kDriverTextUnits] = {};
  if (!KVFileCmdHelper::KVGetPathFromCmdLine(command.c_str(), static_cast<win::DWORD>(command.size()), nullptr, 0,
                                             started, kDriverTextUnits)) {
    return 0;
  }
  ObjectInfo* object = match->objects ? match->objects->objects[0] : nullptr;
  ObjectInfo* subject = match->objects ? match->objects->objects[1] : nullptr;
  CNetDriverMgr* client = CNetDriverMgr::Instance();
  if (NetPathInFolder(started, fshelper::PathHelper::GetAppFolder())) {
    client->AddTrustedProcessId(record->target_process_id);
    return 0;
  }
  const std::u16string started_name = NetFileNameOf(started);
  const std::u16string parent_name = subject ? NetFileNameOf(subject->path) : std::u16string();
  const NetworkPolicyLists& lists = engine->network_policy_;
  if (MatchNetProcessItems(started_name, parent_name, object, subject, lists.monitored)) return 0;
  if ((object && NetKnownCleanFile(object->path)) ||
      MatchNetProcessItems(started_name, parent_name, object, subject, lists.trusted)) {
    client->AddTrustedProcessId(record->target_process_id);
  }
  return 0;
}
