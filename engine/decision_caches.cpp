// The user-behaviour list, the recent-decision list, the cloud-query quota, the reply-memory
// test and the two helper operations of the handlers.
#include "engine/decision_caches.h"

#include <algorithm>

#include "engine/bulwark.h"
#include "engine/hips_event.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/hex_text.h"
#include "foundation/sys/split_command_line.h"
#include "platform/win/clock.h"
#include "platform/win/shell_path.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

// Group names are kept in 260-unit fields of which the last holds the terminator.
constexpr std::size_t kUserBehaviourGroupChars = 259;
constexpr std::size_t kRecentDecisionChars = 260;
// A process event with this operation is never logged as a recent decision.
constexpr std::uint32_t kUnloggedProcessOperation = 4;
// Decision-log kinds.
constexpr int kLogAllowed = 1;
constexpr int kLogBlocked = 2;

std::int64_t Now() { return win::_time64(nullptr); }

}  // namespace

bool EventSubjectProcessId(const HipsEvent* event, std::uint32_t* pid) {
  if (event == nullptr || event->record == nullptr) return false;
  switch (event->type) {
    case kEventProcess: *pid = static_cast<const DriverEventType0*>(event->record)->process_id; return true;
    case kEventRegistry: *pid = static_cast<const DriverEventType2*>(event->record)->process_id; return true;
    case kEventFile: *pid = static_cast<const DriverEventType3*>(event->record)->process_id; return true;
    case kEventProcessAccess: *pid = static_cast<const DriverEventType5*>(event->record)->process_id; return true;
    default: return false;
  }
}

void PolicyIdBytes(const std::u16string& text, std::uint8_t out[16]) {
  win::GUID guid{};
  if (KVStringUtils::ParseGuidString(text.c_str(), &guid) == 0) guid = win::GUID{};
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(guid.Data1 >> (8 * i));
  out[4] = static_cast<std::uint8_t>(guid.Data2);
  out[5] = static_cast<std::uint8_t>(guid.Data2 >> 8);
  out[6] = static_cast<std::uint8_t>(guid.Data3);
  out[7] = static_cast<std::uint8_t>(guid.Data3 >> 8);
  for (int i = 0; i < 8; ++i) out[8 + i] = guid.Data4[i];
}

int FindExistingArgument(const std::vector<std::u16string>& arguments, std::u16string* out) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (win::PathFileExistsW(arguments[i].c_str())) {
      *out = arguments[i];
      return 1;
    }
  }
  return 0;
}

int CBulwark::FindUserBehaviour(MonitorItem* item, HipsEvent* event, HipsRule* rule, int* answer) {
  std::uint32_t pid = 0;
  if (!EventSubjectProcessId(event, &pid) || pid == 0) return kNothingRemembered;
  if (item == nullptr || rule == nullptr || rule->policy == nullptr) return kNothingRemembered;
  CAutoLock registry(registry_lock_);
  std::uint8_t policy_id[16];
  PolicyIdBytes(rule->policy->id, policy_id);
  // Entries keep at most 259 characters of the group; the item's group is compared as kept.
  const std::u16string group = item->group.substr(0, kUserBehaviourGroupChars);
  const std::int64_t now = Now();
  for (auto it = user_behaviours_.begin(); it != user_behaviours_.end();) {
    if (it->expiry < now) {
      it = user_behaviours_.erase(it);
      continue;
    }
    if (it->pid == pid && std::equal(policy_id, policy_id + 16, it->policy_id) &&
        KVStringUtils::AsciiEqualNoCase(it->group, group)) {
      const int remembered = it->answer;
      if ((remembered == 0 || remembered == 1) && answer != nullptr) *answer = remembered;
      return remembered;
    }
    ++it;
  }
  return kNothingRemembered;
}

void CBulwark::AddUserBehaviour(MonitorItem* item, HipsEvent* event, HipsRule* rule, int answer) {
  std::uint32_t pid = 0;
  if (!EventSubjectProcessId(event, &pid) || pid == 0) return;
  if (item == nullptr || rule == nullptr || rule->policy == nullptr) return;
  UserBehaviour entry;
  entry.pid = pid;
  entry.recorded = Now();
  entry.answer = answer;
  entry.group = item->group.substr(0, kUserBehaviourGroupChars);
  CAutoLock registry(registry_lock_);
  PolicyIdBytes(rule->policy->id, entry.policy_id);
  entry.expiry = entry.recorded + rule->policy->userBehaviourLifetime;
  user_behaviours_.push_back(std::move(entry));
}

int CBulwark::FindRecentDecision(const RecentDecision& entry) {
  CAutoLock recent(recent_lock_);
  const std::int64_t now = Now();
  for (auto it = recent_decisions_.begin(); it != recent_decisions_.end();) {
    if (it->expiry < now) {
      it = recent_decisions_.erase(it);
      continue;
    }
    if (it->pid == entry.pid && KVStringUtils::AsciiEqualNoCase(it->text, entry.text)) return 1;
    ++it;
  }
  return 0;
}

int CBulwark::AddRecentDecision(const std::u16string& group_name, HipsEvent* event, int verdict) {
  if (event == nullptr) return 0;
  if (event->type == kEventProcess && event->record != nullptr &&
      static_cast<const DriverEventType0*>(event->record)->operation == kUnloggedProcessOperation) {
    return 0;
  }
  std::uint32_t pid = 0;
  if (!EventSubjectProcessId(event, &pid) || pid == 0) return 0;
  RecentDecision entry;
  entry.pid = pid;
  entry.text = group_name.substr(0, kRecentDecisionChars);
  entry.expiry = Now() + kRecentDecisionSeconds;
  {
    // The look-up and the append under one hold of the (re-entrant) lock, so two threads
    // deciding the same process and group at once log it once.
    CAutoLock recent(recent_lock_);
    if (FindRecentDecision(entry) != 0) return 0;
    recent_decisions_.push_back(entry);
  }
  int kind = 0;
  if (verdict == 0 || verdict == 5) kind = kLogAllowed;
  if (verdict == 1) kind = kLogBlocked;
  if (kind != 0 && log_db_ != nullptr) log_db_->LogDecision(event, group_name.c_str(), kind);
  return 0;
}

int CBulwark::CountLimitedEvent() {
  std::atomic<std::uint32_t>& quota = event_counters_[kCounterQuota];
  std::uint32_t used = quota.load();
  while (used < kLimitedEventQuota) {
    if (quota.compare_exchange_weak(used, used + 1)) return 0;
  }
  CAutoLock hits(hit_lock_);
  hit_counters_[kLimitedEventItemId].Add(1);
  return 1;
}

int CBulwark::ShouldRememberReply(std::int32_t monitor_item_id) {
  // The registry lock keeps the rule bound while its ranges are read; the caller holds no
  // rule lock (the registry lock is always taken first).
  CAutoLock registry(registry_lock_);
  const HipsRule* rule = remembered_reply_rule_;
  if (rule == nullptr) return 0;
  const auto id = static_cast<std::uint32_t>(monitor_item_id);
  return FirstRangeHolding(rule->mid, id) != nullptr && InIdRanges(id, rule) == 0 ? 1 : 0;
}

int CBulwark::FindFileInCommandLine(const std::u16string& command_line, std::u16string* out) {
  if (out == nullptr) return 0;
  std::vector<std::u16string> arguments;
  if (SplitCommandLine(&arguments, command_line) == 0) return 0;
  return FindExistingArgument(arguments, out);
}

void CBulwark::AddEventRecord(const std::u16string& /*subject*/, const std::u16string& /*target*/,
                              const std::u16string& /*value_name*/, const std::u16string& /*value_data*/) {
  // The hook receives the texts of every prompted or scanned event; nothing in the product
  // consumes them, so nothing is kept.
}
