#include "handlers/post_scan_handlers.h"

#include "engine/bulwark.h"
#include "engine/hips_event.h"

namespace {

CPostScanMgr* StartedManager(void* context) {
  auto* engine = static_cast<CBulwark*>(context);
  if (engine == nullptr || !engine->post_scan_.started()) return nullptr;
  return &engine->post_scan_;
}

CPostScanMgr* ManagerWithBudget(void* context) {
  CPostScanMgr* mgr = StartedManager(context);
  return mgr != nullptr && mgr->queued_paths() < CPostScanMgr::kPathBudget ? mgr : nullptr;
}

}  // namespace

int PostScanTargetHandler(HipsRule*, MonitorItem*, void* context, HipsEvent* event, int*, MatchContext*) {
  if (CPostScanMgr* mgr = ManagerWithBudget(context)) mgr->ScanObjectFile(event);
  return 0;
}

int PostScanSourceTargetHandler(HipsRule*, MonitorItem*, void* context, HipsEvent* event, int*, MatchContext*) {
  if (CPostScanMgr* mgr = ManagerWithBudget(context)) mgr->ScanSubjectAndObjectFiles(event);
  return 0;
}

int PostScanCountHandler(HipsRule*, MonitorItem*, void* context, HipsEvent* event, int*, MatchContext*) {
  CPostScanMgr* mgr = StartedManager(context);
  if (mgr == nullptr) return 0;
  mgr->AddQueuedPaths(2);
  if (event != nullptr && event->type == kEventFile) mgr->ScanEventFiles(event);
  return 0;
}
