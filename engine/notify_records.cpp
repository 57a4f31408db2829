// The engine's notify records: which notify-only tips were shown and allowed, by upper-case
// subject path and monitor group.
#include "engine/notify_records.h"

#include "engine/bulwark.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/text/ascii_case.h"

namespace {

// The subject process of the decision (slot 1), or null.
const ObjectInfo* SubjectOf(const MatchContext* match) {
  if (match == nullptr || match->objects == nullptr) return nullptr;
  return match->objects->objects[1];
}

std::u16string UpperPath(const ObjectInfo* subject) { return KVStringUtils::AsciiUpper(subject->path); }

}  // namespace

int CBulwark::FindNotifyRecord(int* verdict, const std::u16string& group_name, MatchContext* match) {
  const ObjectInfo* subject = SubjectOf(match);
  if (subject == nullptr) return 4;
  const std::u16string path = UpperPath(subject);
  CAutoLock notify(notify_lock_);
  for (const NotifyRecord& record : notify_records_) {
    if (record.group == group_name && record.subject == path) {
      if (verdict != nullptr) *verdict = 0;
      return record.decision;
    }
  }
  return 4;
}

void CBulwark::AddNotifyRecord(const std::u16string& group_name, int verdict, MatchContext* match) {
  // Only allowed tips are remembered: a tip that ended blocked is shown again next time.
  if (verdict != 0) return;
  const ObjectInfo* subject = SubjectOf(match);
  if (subject == nullptr) return;
  NotifyRecord record{UpperPath(subject), 0, group_name};
  CAutoLock notify(notify_lock_);
  if (notify_records_.size() > kNotifyRecordLimit) notify_records_.pop_front();
  notify_records_.push_back(std::move(record));
}

void CBulwark::ClearNotifyRecords() {
  CAutoLock notify(notify_lock_);
  notify_records_.clear();
}
