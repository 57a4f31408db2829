#include "drivers/check_work_thread.h"

#include <new>

#include "drivers/rkkplib.h"
#include "platform/win/clock.h"
#include "platform/win/devices.h"
#include "platform/win/machine.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"
#include "platform/win/waitable.h"

namespace {

void ClearRequestInfo(WorkThreadRecord* r) {
  r->handler_id = 0;
  r->match_rule_id = 0;
  r->match_elapsed_ms = 0;
  r->handler_timings.clear();
}

// The record's thread starts a piece of work now (record lock held); its reply record is the
// caller's to set or keep.
void StartWork(WorkThreadRecord* r, std::uint32_t active, void* event_info, void* extra) {
  r->start_tick = win::GetTickCount();
  r->state = kWorkWorking;
  ClearRequestInfo(r);
  r->active = active;
  r->event_info = event_info;
  r->extra = extra;
}

// A request is due once it has been open for the time-out. The difference is read as signed so
// that a wrap of the tick counter past the start still counts as elapsed time, and a start tick
// taken just after the pass read its tick (a request that began during the pass) is not read as
// 49 days old.
bool Elapsed(std::uint32_t now, std::uint32_t start, std::uint32_t timeout) {
  const auto age = static_cast<std::int32_t>(now - start);
  return age >= 0 && static_cast<std::uint32_t>(age) >= timeout;
}

}  // namespace

CCheckWorkThread::CCheckWorkThread() = default;

CCheckWorkThread::~CCheckWorkThread() {
  // At library unload the machine that ran the thread may be gone; a thread left running on a
  // current machine is stopped so that it never outlives the object.
  if (thread_ && win::CurrentMachinePtr()) StopWatchdog();
  for (Entry& e : table_) {
    delete e.record.exchange(nullptr);
    e.thread_id.store(0);
  }
}

void CCheckWorkThread::set_settings(const WatchdogSettings& s) {
  CAutoLock c(control_lock_);
  settings_ = s;
}

win::ULONG CCheckWorkThread::AddRef() { return static_cast<win::ULONG>(++count_); }
// The object is static: the count never frees it.
win::ULONG CCheckWorkThread::Release() { return static_cast<win::ULONG>(--count_); }
win::HRESULT CCheckWorkThread::Init(std::uint32_t) { return 0; }
win::HRESULT CCheckWorkThread::Uninit(std::uint32_t) { return 0; }

bool CCheckWorkThread::Register(std::uint32_t reply_kind, const WatchdogCallbacks* callbacks) {
  auto* record = new WorkThreadRecord;
  record->reply_kind = reply_kind;
  if (callbacks) {
    record->callback_mode = 1;
    record->on_timeout = callbacks->on_timeout;
    record->timeout_user = callbacks->timeout_user;
    record->after_timeout = callbacks->after_timeout;
    record->after_user = callbacks->after_user;
  }
  const std::uint32_t me = win::GetCurrentThreadId();
  {
    CAutoLock t(table_lock_);
    for (Entry& e : table_) {
      if (e.thread_id.load(std::memory_order_relaxed) != 0) continue;
      // The record is published before the id, so a thread that finds its id finds its record.
      e.record.store(record, std::memory_order_relaxed);
      e.thread_id.store(me, std::memory_order_release);
      return true;
    }
  }
  delete record;
  return false;
}

void CCheckWorkThread::RegisterThread(std::uint32_t reply_kind) { Register(reply_kind, nullptr); }

int CCheckWorkThread::RegisterThreadWithCallbacks(WatchdogCallbacks callbacks) {
  return Register(kWatchdogReplyKernelProtect, &callbacks) ? 1 : 0;
}

WorkThreadRecord* CCheckWorkThread::OwnRecord() {
  const std::uint32_t me = win::GetCurrentThreadId();
  for (Entry& e : table_) {
    if (e.thread_id.load(std::memory_order_acquire) == me) return e.record.load(std::memory_order_relaxed);
  }
  return nullptr;
}

void CCheckWorkThread::UnregisterThread() {
  const std::uint32_t me = win::GetCurrentThreadId();
  WorkThreadRecord* record = nullptr;
  {
    CAutoLock t(table_lock_);
    for (Entry& e : table_) {
      if (e.thread_id.load(std::memory_order_relaxed) != me) continue;
      record = e.record.exchange(nullptr, std::memory_order_relaxed);
      e.thread_id.store(0, std::memory_order_release);
      break;
    }
  }
  // Deleted outside the table lock: the watchdog only reaches records through the table.
  delete record;
}

void CCheckWorkThread::BeginRequest(RkkspReply* reply, std::uint32_t active, void* event_info,
                                    void* extra) {
  WorkThreadRecord* r = OwnRecord();
  if (!r) return;
  CAutoLock l(r->lock);
  StartWork(r, active, event_info, extra);
  r->reply = reply;
}

void CCheckWorkThread::BeginWork(std::uint32_t active, void* event_info, void* extra) {
  WorkThreadRecord* r = OwnRecord();
  if (!r) return;
  CAutoLock l(r->lock);
  StartWork(r, active, event_info, extra);
}

int CCheckWorkThread::EndRequest(std::uint32_t* old_state) {
  WorkThreadRecord* r = OwnRecord();
  if (!r) return 0;
  CAutoLock l(r->lock);
  if (old_state) *old_state = r->state;
  if (r->state != kWorkAnsweredByWatchdog) r->state = kWorkDone;
  return 1;
}

int CCheckWorkThread::CloseRequest(std::uint32_t* old_state) {
  WorkThreadRecord* r = OwnRecord();
  if (!r) return 0;
  CAutoLock l(r->lock);
  if (old_state) *old_state = r->state;
  ClearRequestInfo(r);
  r->state = kWorkClosed;
  // The reply lives in the closing job's frame, which ends now; a later BeginWork must not leave
  // the watchdog a pointer to it.
  r->reply = nullptr;
  return 1;
}

void CCheckWorkThread::SetCurrentHandler(std::uint32_t handler_id) {
  WorkThreadRecord* r = OwnRecord();
  if (!r) return;
  CAutoLock l(r->lock);
  r->handler_id = handler_id;
  r->handler_start_tick = win::GetTickCount();
}

void CCheckWorkThread::SetFilterPort(win::HANDLE port, void* reply_buffer) {
  WorkThreadRecord* r = OwnRecord();
  if (!r) return;
  CAutoLock l(r->lock);
  r->filter_port = port;
  r->filter_reply = reply_buffer;
}

void CCheckWorkThread::Restart(WorkThreadRecord* r) {
  r->start_tick = win::GetTickCount();
  r->state = kWorkWorking;
  ClearRequestInfo(r);
}

int CCheckWorkThread::RestartRequest() {
  WorkThreadRecord* r = OwnRecord();
  if (!r) return 0;
  CAutoLock l(r->lock);
  if (!r->callback_mode) return 0;
  Restart(r);
  return 1;
}

int CCheckWorkThread::BeginCallbackRequest(WatchdogCallback on_timeout, void* user,
                                           std::uint32_t active, void* event_info, void* extra) {
  WorkThreadRecord* r = OwnRecord();
  if (!r) return 0;
  CAutoLock l(r->lock);
  if (!r->callback_mode) return 0;
  Restart(r);
  r->on_timeout = on_timeout;
  r->timeout_user = user;
  r->active = active;
  r->event_info = event_info;
  r->extra = extra;
  return 1;
}

int CCheckWorkThread::SetCallbacks(WatchdogCallback on_timeout, void* timeout_user,
                                   WatchdogCallback after_timeout, void* after_user) {
  WorkThreadRecord* r = OwnRecord();
  if (!r) return 0;
  CAutoLock l(r->lock);
  if (!r->callback_mode) return 0;
  Restart(r);
  r->on_timeout = on_timeout;
  r->timeout_user = timeout_user;
  r->after_timeout = after_timeout;
  r->after_user = after_user;
  return 1;
}

void CCheckWorkThread::AddHandlerTiming(std::uint32_t handler_id, std::uint32_t elapsed_ms) {
  if (elapsed_ms == 0) return;
  WorkThreadRecord* r = OwnRecord();
  if (!r) return;
  CAutoLock l(r->lock);
  r->handler_timings.emplace(elapsed_ms, handler_id);
}

void CCheckWorkThread::SetMatchInfo(std::uint32_t rule_id, std::uint32_t elapsed_ms) {
  WorkThreadRecord* r = OwnRecord();
  if (!r) return;
  CAutoLock l(r->lock);
  r->match_rule_id = rule_id;
  r->match_elapsed_ms = elapsed_ms;
}

void CCheckWorkThread::GetState(std::uint32_t* state) {
  WorkThreadRecord* r = OwnRecord();
  if (!r || !state) return;
  CAutoLock l(r->lock);
  *state = r->state;
}

bool CCheckWorkThread::SnapshotOwnRecord(WorkThreadRecord* out) {
  WorkThreadRecord* r = OwnRecord();
  if (!r) return false;
  CAutoLock l(r->lock);
  out->state = r->state;
  out->handler_id = r->handler_id;
  out->start_tick = r->start_tick;
  out->reply = r->reply;
  out->active = r->active;
  out->event_info = r->event_info;
  out->extra = r->extra;
  out->reply_kind = r->reply_kind;
  out->filter_port = r->filter_port;
  out->filter_reply = r->filter_reply;
  out->on_timeout = r->on_timeout;
  out->timeout_user = r->timeout_user;
  out->after_timeout = r->after_timeout;
  out->after_user = r->after_user;
  out->callback_mode = r->callback_mode;
  out->handler_start_tick = r->handler_start_tick;
  out->match_rule_id = r->match_rule_id;
  out->match_elapsed_ms = r->match_elapsed_ms;
  out->handler_timings = r->handler_timings;
  return true;
}

int CCheckWorkThread::RegisteredCount() {
  CAutoLock t(table_lock_);
  int n = 0;
  for (Entry& e : table_) n += e.thread_id.load(std::memory_order_relaxed) != 0 ? 1 : 0;
  return n;
}

void CCheckWorkThread::Pass(std::uint32_t now) {
  const std::uint32_t timeout = timeout_ms_.load();
  RKKPLIB* target = target_.load();
  bool end_pass = false;
  CAutoLock t(table_lock_);
  for (int i = 0; i < kTableSize && !end_pass; ++i) {
    if (table_[i].thread_id.load(std::memory_order_relaxed) == 0) continue;
    WorkThreadRecord* r = table_[i].record.load(std::memory_order_relaxed);
    if (!r) continue;
    CAutoLock l(r->lock);
    const bool open = r->state != kWorkIdle && r->state != kWorkDone && r->state != kWorkClosed &&
                      r->state != kWorkAnsweredByWatchdog;
    if (!open || r->active == 0 || !Elapsed(now, r->start_tick, timeout)) continue;

    WatchdogAnswer answer;
    answer.thread_id = table_[i].thread_id.load(std::memory_order_relaxed);
    answer.reply_kind = r->reply_kind;
    answer.callback_mode = r->callback_mode != 0;
    if (r->callback_mode) {
      if (r->on_timeout) {
        r->on_timeout(0, r->timeout_user);
        answer.sent = true;
      }
    } else if (r->reply_kind == kWatchdogReplyKernelProtect) {
      if (r->reply && target) {
        int status = 0;
        answer.sent = target->SendReply(r->reply, &status) >= 0;
      }
    } else if (r->reply_kind == kWatchdogReplyFilterPort) {
      answer.sent = win::FilterReplyMessage(r->filter_port, r->filter_reply, kFilterReplySize) >= 0;
    }
    if (r->callback_mode && r->after_timeout) {
      r->after_timeout(0, r->after_user);
    } else if (r->event_info) {
      // At most one driver request per pass: the others wait for the next one.
      end_pass = true;
    }
    // Answered or not, the owner must not answer any more.
    r->state = kWorkAnsweredByWatchdog;
    if (running_settings_.on_answer) running_settings_.on_answer(answer);
  }
}

void CCheckWorkThread::RunPasses() {
  const std::uint32_t interval = running_settings_.pass_interval_ms;
  while (stop_.load() == 0) {
    Pass(win::GetTickCount());
    if (running_settings_.on_pass_end) running_settings_.on_pass_end();
    if (stop_.load() != 0) break;
    if (stop_event_) {
      const win::DWORD r = win::WaitForSingleObject(stop_event_, interval);
      if (r == win::WAIT_OBJECT_0) break;
      if (r == win::WAIT_FAILED) win::Sleep(interval);
    } else {
      win::Sleep(interval);
    }
  }
}

win::DWORD CCheckWorkThread::ThreadProc(void* self) {
  static_cast<CCheckWorkThread*>(self)->RunPasses();
  return 0;
}

bool CCheckWorkThread::StartWatchdog(RKKPLIB* target, std::uint32_t timeout_ms) {
  CAutoLock c(control_lock_);
  target_.store(target);
  timeout_ms_.store(timeout_ms);
  stop_.store(0);
  if (thread_) return true;
  running_settings_ = settings_;
  // The stop event is made for each run, in the machine that runs the thread, so that a stop
  // always wakes the thread at once (a thread without one would only notice at its next pass).
  stop_event_ = win::CreateEventW(nullptr, win::FALSE, win::FALSE, nullptr);
  thread_ = win::CreateThread(nullptr, 0, &CCheckWorkThread::ThreadProc, this, 0, nullptr);
  if (!thread_) {
    if (stop_event_) win::CloseHandle(stop_event_);
    stop_event_ = nullptr;
    target_.store(nullptr);
    return false;
  }
  return true;
}

void CCheckWorkThread::StopWatchdog() {
  CAutoLock c(control_lock_);
  if (!thread_) return;
  stop_.store(1);
  if (stop_event_) win::SetEvent(stop_event_);
  win::WaitForSingleObject(thread_, win::INFINITE);
  target_.store(nullptr);
  win::CloseHandle(thread_);
  thread_ = nullptr;
  if (stop_event_) win::CloseHandle(stop_event_);
  stop_event_ = nullptr;
}

bool CCheckWorkThread::running() const {
  CAutoLock c(control_lock_);
  return thread_ != nullptr;
}

namespace {

win::HRESULT QueryWatchdog(ICheckWorkThreadEx2** out) {
  if (!out) return win::E_POINTER;
  CCheckWorkThread* watchdog = nullptr;
  try {
    watchdog = CCheckWorkThread::Instance();
  } catch (const std::bad_alloc&) {
    return win::E_OUTOFMEMORY;
  }
  if (!watchdog) return win::E_OUTOFMEMORY;
  *out = watchdog;
  return win::S_OK;
}

}  // namespace

extern "C" win::HRESULT CheckWorkThreadQueryInterFace(ICheckWorkThreadEx2** out) {
  return QueryWatchdog(out);
}

extern "C" win::HRESULT CheckWorkThreadQueryInterFaceEx(ICheckWorkThreadEx2** out) {
  return QueryWatchdog(out);
}
