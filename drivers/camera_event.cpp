/*
 * Turns a camera report into two records, each cleared whole first so that unset fields read as
 * zero.
 */
#include "drivers/camera_event.h"

#include <cstring>

namespace {
// Field type of an engine-rule id in a request's field list.
constexpr std::uint32_t kFieldEngineRule = 10;
}  // namespace

void BuildCameraRecord(const CameraEvent& event, DriverEventType5* record) {
  std::memset(record, 0, sizeof(*record));
  record->process_id = event.process_id;
  // Copying ends at index 258 at the latest, so unit 259 keeps its zero and ends even an
  // unterminated path.
  for (std::size_t i = 0; i + 1 < kDriverTextUnits && event.image_path[i]; ++i) {
    record->image_path[i] = event.image_path[i];
  }
  static_assert(sizeof(kCameraTag) <= sizeof(record->second_path));
  std::memcpy(record->second_path, kCameraTag, sizeof(kCameraTag));
}

void BuildCameraSideRequest(RkkspRequest* side) {
  std::memset(side->bytes, 0, sizeof(side->bytes));
  // Three 4-byte words: type, value length, value; another item must raise this length.
  side->SetWord(rkksp::kOffListLength, 12);
  side->SetWord(rkksp::kOffList, kFieldEngineRule);
  side->SetWord(rkksp::kOffList + 4, 4);
  side->SetWord(rkksp::kOffList + 8, kCameraEngineRuleId);
}
