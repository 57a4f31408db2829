/*
 * Gives handlers writable access to the process id and image path inside an event's driver record,
 * and swaps the subject in its object set. The two are separate: writing through FindActingProcess
 * or CopyRecordPath leaves the object set as it was, and ReplaceSubject does not touch the record.
 */
#include "handlers/acting_process.h"

#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"

namespace {
constexpr std::size_t kRecordPathChars = 260;
constexpr std::uint32_t kVerifyMaskSubject = 0x2;
}  // namespace

// The type alone selects the record layout, so it must match what `record` points to. The returned
// pointers lead into that record and live no longer than it does.
ActingProcess FindActingProcess(HipsEvent* event, bool kernel_kind1) {
  if (event == nullptr || event->record == nullptr) return {};
  switch (event->type) {
    case kEventProcess: {
      auto* r = static_cast<DriverEventType0*>(event->record);
      return {&r->process_id, r->image_path};
    }
    case kEventKernelKind1: {
      if (!kernel_kind1) return {};
      auto* r = static_cast<DriverEventType1*>(event->record);
      return {&r->target_process_id, r->image_path};
    }
    case kEventRegistry: {
      auto* r = static_cast<DriverEventType2*>(event->record);
      return {&r->process_id, r->image_path};
    }
    case kEventFile: {
      auto* r = static_cast<DriverEventType3*>(event->record);
      return {&r->process_id, r->image_path};
    }
    case kEventProcessAccess: {
      auto* r = static_cast<DriverEventType5*>(event->record);
      return {&r->process_id, r->image_path};
    }
    default:
      return {};
  }
}

void CopyRecordPath(char16_t* field, const std::u16string& path) {
  // A path of 300 characters keeps its first 259; the terminator goes to index 259.
  const std::size_t n = std::min(path.size(), kRecordPathChars - 1);
  std::char_traits<char16_t>::copy(field, path.data(), n);
  field[n] = 0;
}

void ReplaceSubject(EventObjectSet* objects, const std::u16string& path, std::int32_t process_id) {
  if (objects == nullptr) return;
  auto* record = new ObjectInfo(kRoleSubject, path, process_id);
  record->flags |= object_flags::kPeImage;
  if (objects->verify_mask == 0 || (objects->verify_mask & kVerifyMaskSubject) != 0) {
    record->flags |= object_flags::kVerify;
  }
  // The set owns its records, so pointers to the old subject are invalid from here on.
  delete objects->objects[1];
  objects->objects[1] = record;
}
