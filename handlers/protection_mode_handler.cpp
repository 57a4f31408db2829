#include "handlers/protection_mode_handler.h"

#include "engine/hips_client_mode.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/process_record.h"
#include "foundation/codec/data_pack.h"
#include "scan/cache_manger.h"

namespace {

// The caller's value of the process record this handler packs.
constexpr std::uint32_t kProtectionModeRecordValue = 1;

// The cache keeps the first path stored for a key.
void StoreInAttributeCache(std::int32_t key, const std::u16string& path) {
  std::u16string value = path;
  FileAttrRequest request;
  request.kind = kAttrObjectPath;
  request.object_path = &value;
  CCacheManger::Instance()->SetAttribute(static_cast<std::uint32_t>(key), request);
}

}  // namespace

void ApplyProtectionMode(ObjectInfo* object, ObjectPathStore store) {
  if (!object) return;
  // Later events find the path of an ended or hidden process by its id.
  if (object->cache_key != -1) store(object->cache_key, object->path);
  {
    // The record goes nowhere: the system has no receiver of process records.
    CDataPackHelper list;
    PackProcessRecord(object, kProtectionModeRecordValue, &list);
  }
  HipsClientMode::Instance()->CheckProcessName(object->file_name.c_str());
}

int ProtectionModeHandler(HipsRule* /*rule*/, MonitorItem* /*item*/, void* /*context*/, HipsEvent* /*event*/,
                          int* /*verdict*/, MatchContext* match) {
  if (match && match->objects) ApplyProtectionMode(match->objects->objects[0], &StoreInAttributeCache);
  return 0;
}
