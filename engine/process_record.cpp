#include "engine/process_record.h"

#include <string>

#include "engine/object_info.h"
#include "foundation/codec/data_pack.h"
#include "scan/asyn_report_mgr.h"
#include "scan/cache_manger.h"

namespace {

constexpr std::int32_t kRoleOfExitRecord = 1;
constexpr std::uint32_t kExitRecordValue = 0;

int AppendU32(CDataPackHelper* list, std::uint16_t tag, std::uint32_t value) {
  DataPackTlv item;
  // The setter clears the item first, its tag too.
  if (!CDataPackHelper::SetU32(value, &item)) return 0;
  item.tag = tag;
  return list->AppendTlv(item);
}

}  // namespace

int PackProcessRecord(const ObjectInfo* record, std::uint32_t value, CDataPackHelper* list) {
  if (record == nullptr || list == nullptr) return 0;
  if (!AppendU32(list, process_record::kTagCacheKey, static_cast<std::uint32_t>(record->cache_key))) return 0;
  DataPackTlv path;
  // An empty path is an item of length 0, as the setter leaves it.
  CDataPackHelper::SetUtf8String(&path, record->path.c_str());
  if (!record->path.empty() && path.length == 0) return 0;
  path.tag = process_record::kTagPath;
  if (!list->AppendTlv(path)) return 0;
  if (!AppendU32(list, process_record::kTagValue, value)) return 0;
  return AppendU32(list, process_record::kTagFileKind, static_cast<std::uint32_t>(record->file_kind));
}

int ReportProcessExit(std::uint32_t process_id) {
  std::u16string path;
  CCacheManger::Instance()->GetObjectPath(process_id, &path);
  {
    ObjectInfo record(kRoleOfExitRecord, path, static_cast<std::int32_t>(process_id));
    CDataPackHelper list;
    PackProcessRecord(&record, kExitRecordValue, &list);
  }
  CAsynReportMgr::Instance()->ForgetProcess(process_id);
  return 0;
}
