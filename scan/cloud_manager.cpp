/*
 * Runs the manager's timer thread, decides whether a query may go out after failures, and answers
 * queries from the file cache. Start and Stop meet at alive_ and start_lock_, and once stopped a
 * manager gets no new thread. LookupCache reads a row, checks its expiry and copies it into the
 * caller's record, from which ApplyFileConfig can then mark the event's objects. The failure state
 * is held in atomics, while the answer counts have their own lock.
 */
#include "scan/cloud_manager.h"

#include <algorithm>

#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/xml/xml_document.h"
#include "platform/win/clock.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"
#include "platform/win/waitable.h"

CCloudManager::~CCloudManager() {
  // At library unload the machine that held the handles may be gone, and its handles with it.
  if (win::CurrentMachinePtr() != nullptr) Stop();
}

int CCloudManager::Start(const CloudManagerSettings& settings) {
  enabled_.store(1);
  failures_.store(0);
  degraded_.store(0);
  {
    CAutoLock guard(start_lock_);
    // Stop clears alive_ before it takes this lock. So either Start sees 0 here and creates
    // nothing, or Stop waits and then finds the finished handles.
    if (!thread_started_ && alive_.load() != 0) {
      // The period has to be set before the thread starts, because the thread reads it without a
      // lock. A request for 60,000 ms becomes 900,000.
      if (settings.timer_period_ms != 0) timer_period_ms_ = std::max(settings.timer_period_ms, kMinimumTimerPeriodMs);
      timer_ = win::CreateWaitableTimerW(nullptr, win::FALSE, nullptr);
      stop_event_ = win::CreateEventW(nullptr, win::TRUE, win::FALSE, nullptr);
      if (timer_ != nullptr && stop_event_ != nullptr) {
        thread_ = reinterpret_cast<win::HANDLE>(win::_beginthreadex(nullptr, 0, &TimerThread, this, 0, nullptr));
      }
      thread_started_ = thread_ != nullptr;
    }
  }
  request_setting_ = settings.request_setting;
  if (settings.size_limit != 0) size_limit_.store(settings.size_limit);
  return 1;
}

void CCloudManager::Stop() {
  std::uint32_t expected = 1;
  if (!alive_.compare_exchange_strong(expected, 0)) return;
  CAutoLock guard(start_lock_);
  if (stop_event_ != nullptr) win::SetEvent(stop_event_);
  // Only a thread that was started is awaited; each handle is closed once.
  if (thread_ != nullptr) {
    // Waiting with start_lock_ held cannot block the thread, since TimerThread never takes that
    // lock.
    win::WaitForSingleObject(thread_, win::INFINITE);
    win::CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (timer_ != nullptr) win::CloseHandle(timer_);
  if (stop_event_ != nullptr) win::CloseHandle(stop_event_);
  timer_ = nullptr;
  stop_event_ = nullptr;
}

unsigned CCloudManager::TimerThread(void* self) {
  auto* mgr = static_cast<CCloudManager*>(self);
  win::LARGE_INTEGER due{};
  // A negative due time is relative, in 100-ns units: 900,000 ms gives -9,000,000,000. The cast
  // comes before the multiplication because that number does not fit in 32 bits.
  due.QuadPart = -static_cast<win::LONGLONG>(mgr->timer_period_ms_) * 10000;
  win::SetWaitableTimer(mgr->timer_, &due, static_cast<win::LONG>(mgr->timer_period_ms_), nullptr, nullptr,
                        win::FALSE);
  const win::HANDLE handles[2] = {mgr->timer_, mgr->stop_event_};
  // A timer signal has no work attached; the stop event or a failed wait ends the thread.
  while (win::WaitForMultipleObjects(2, handles, win::FALSE, win::INFINITE) == win::WAIT_OBJECT_0) {
  }
  return 0;
}

bool CCloudManager::AdmitQuery(std::uint32_t now) {
  // The fourth failure starts the back-off. A refused query leaves the last tick alone, so
  // repeated attempts do not extend the wait. The degraded flag stays set after queries are
  // admitted again, until the next Start.
  if (failures_.load() > kFailureLimit) {
    degraded_.store(1);
    // Unsigned difference: right across the wrap of the 32-bit tick count.
    if (now - last_query_tick_.load() <= kBackOffMs) return false;
    failures_.exchange(0);
  }
  last_query_tick_.store(now);
  return true;
}

int CCloudManager::LookupCache(const CloudQuery& query, CloudCacheRecord* record) {
  if (query.type < 1 || query.type > 4) return 0;
  // A separate row keeps the caller's record unchanged when the answer turns out to be expired. An
  // expiry equal to the current second still counts as valid.
  CloudCacheRecord row;
  if (CCloudDataBase::Instance()->Lookup(query, *record, &row) == 0) return 0;
  if (row.expiry < win::_time64(nullptr)) {
    CCloudDataBase::Instance()->DeleteRow(row.row_number);
    return 0;
  }
  CopyCloudAnswer(row, record);
  return 1;
}

void CCloudManager::ApplyFileConfig(const CloudQuery& query, const CloudCacheRecord& answer) {
  // The conversion keeps the bits: -7 becomes 0xFFFFFFF9.
  if (query.objects != nullptr) query.objects->cloud_value = static_cast<std::uint32_t>(answer.value);
  for (const std::unique_ptr<CloudSubResult>& sub : answer.sub_results) {
    if (sub == nullptr || sub->object == nullptr) continue;
    ObjectInfo* record = sub->object;
    record->flags |= object_flags::kClassified;
    record->file_kind = sub->kind;
    record->cloud_name = sub->name;
    // Without a configuration the record keeps the description it had, though its kind and name
    // are already replaced.
    if (sub->configuration.empty()) continue;
    CXmlDocument document;
    if (document.LoadFromText(sub->configuration) && document.FindElement(u"FileCfg")) {
      record->cloud_description = document.GetAttribute(u"Desc");
    }
  }
}

void CopyCloudAnswer(const CloudCacheRecord& from, CloudCacheRecord* to) {
  std::copy(std::begin(from.reserved), std::end(from.reserved), std::begin(to->reserved));
  to->expiry = from.expiry;
  to->kept_number = from.kept_number;
  to->type = from.type;
  to->reserved2 = from.reserved2;
  to->level = from.level;
  to->tip_number = from.tip_number;
  to->row_number = from.row_number;
  to->result_kind = from.result_kind;
  to->value = from.value;
  // This is the stored row's count, so it can exceed the number of slots filled below: a row with
  // slots 0 and 2 gives 2 even if the caller holds only slot 2.
  to->sub_result_count = from.sub_result_count;
  to->text = from.text;
  to->extra = from.extra;
  for (int i = 0; i < CloudCacheRecord::kSlots; ++i) {
    CloudSubResult* into = to->sub_results[i].get();
    const CloudSubResult* sub = from.sub_results[i].get();
    if (into == nullptr || sub == nullptr) continue;  // the caller's link to its record stays
    into->kind = sub->kind;
    into->level = sub->level;
    into->value = sub->value;
    into->name = sub->name;
    into->configuration = sub->configuration;
  }
}

int CCloudManager::CountAnswer(std::int32_t monitor_item_id, std::uint32_t code) {
  // Guards the three-element array against an index past its end.
  if (code > 2) return 1;
  CAutoLock guard(answers_lock_);
  // The first answer for an item creates its entry with all counts at zero.
  ++answers_[monitor_item_id].counts[code];
  return 1;
}

bool CCloudManager::GetAnswerCounts(std::int32_t monitor_item_id, AnswerCounts* counts) {
  CAutoLock guard(answers_lock_);
  // find creates no entry, so asking about an unknown item leaves the map as it was.
  auto it = answers_.find(monitor_item_id);
  if (it == answers_.end()) return false;
  *counts = it->second;
  return true;
}
