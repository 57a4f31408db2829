// The tray prompt handler: remembered answers first, then the prompt, then what the answer
// decides and where it is kept.
#include "handlers/tray_prompt_handler.h"

#include <string>

#include "drivers/check_work_thread.h"
#include "engine/bulwark.h"
#include "engine/decision_caches.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/tray_protocol.h"
#include "foundation/codec/driver_events.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/utf8.h"
#include "foundation/sys/process_hlp.h"
#include "platform/win/clock.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

namespace tray = IPC::OrvTrayMsg;

// CheckAncestorPath's results.
constexpr int kAncestorExempt = 4;
constexpr int kNoAncestorExempt = 5;
constexpr int kMaxExemptAncestors = 6;
// The watchdog state of a request that it has already answered.
constexpr std::uint32_t kAnsweredByWatchdog = 4;
constexpr std::int32_t kBlockingLevel = 3;
constexpr std::size_t kLocalTimeChars = 259;
constexpr std::size_t kChoiceTextBytes = 259;

bool IsNotifyKind(std::int32_t kind) { return kind == kMatchNotifyTip || kind == kMatchNotifyTipBlock; }
bool IsSignedKind(std::int32_t file_kind) { return file_kind == 1 || file_kind == 5; }

const ObjectInfo* Slot(const MatchContext* match, int index) {
  return match->objects != nullptr ? match->objects->objects[index] : nullptr;
}

// Whether the rule's logaction logs this answer.
bool LogActionAllows(std::int32_t logaction, int answer) {
  switch (logaction) {
    case 0: return true;
    case 1: return answer == tray::eUR_ALLOW || answer == tray::eUR_ALLOW_ALWAYS;
    case 2: return answer == tray::eUR_BLOCK || answer == tray::eUR_BLOCK_ALWAYS;
    default: return false;
  }
}

// Whether the item's LogType logs a decision of this cloud result kind.
bool LogTypeAllows(std::int32_t log_type, std::int32_t cloud_result_kind) {
  if (log_type == 0) return true;
  if (cloud_result_kind < 0 || cloud_result_kind > 31) return false;
  return (static_cast<std::uint32_t>(log_type) >> cloud_result_kind) & 1u;
}

// At most 259 bytes, cut on a character boundary: a cut inside a character left rows that
// SQLite readers refuse as invalid UTF-8, and that no look-up found again.
void PutChoiceText(std::uint8_t* record, std::uint32_t offset, const std::u16string& text) {
  const std::string utf8 = KVStringUtils::WStringToUtf8(text);
  const std::string_view cut = KVStringUtils::Utf8CutAtCharacter(utf8, kChoiceTextBytes);
  std::copy(cut.begin(), cut.end(), record + offset);
}

void PutChoiceInt(std::uint8_t* record, std::uint32_t offset, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The subject under which a permanent answer is stored: a signed subject started by an
// unsigned marked ancestor is stored under that ancestor (except for the subject-only item).
std::u16string ChoiceSubject(const ObjectInfo* subject, const std::u16string& subject_path, const MonitorItem& item) {
  if (subject == nullptr || !IsSignedKind(subject->file_kind) || item.id == kSubjectOnlyChoiceItemId) {
    return subject_path;
  }
  const ObjectInfo* ancestor = FirstMarkedAncestor(subject);
  if (ancestor == nullptr || IsSignedKind(ancestor->file_kind)) return subject_path;
  return ChoicePathForm(ancestor->path);
}

void StorePermanentChoice(CBulwark* engine, const ObjectInfo* subject, const std::u16string& subject_path,
                          const std::u16string& object_path, const MonitorItem& item, int answer) {
  std::uint8_t record[user_choice::kSize] = {};
  PutChoiceText(record, user_choice::kOffSubject, ChoiceSubject(subject, subject_path, item));
  PutChoiceText(record, user_choice::kOffObject, object_path);
  PutChoiceText(record, user_choice::kOffGroup, item.group);
  PutChoiceInt(record, user_choice::kOffPolicyValidType, item.PolicyValidType);
  PutChoiceInt(record, user_choice::kOffAllow, answer == tray::eUR_ALLOW_ALWAYS ? 1 : 0);
  PutChoiceInt(record, user_choice::kOffReserved, 0);
  engine->user_choices_->AddChoice(record);
}

std::u16string RecordText(const char16_t (&units)[kDriverTextUnits]) {
  std::size_t n = 0;
  while (n < kDriverTextUnits && units[n] != 0) ++n;
  return std::u16string(units, n);
}

// The texts that the event-record hook receives: target, value name, value data.
void EventRecordTexts(const HipsEvent& event, const std::u16string& object_path, std::u16string* target,
                      std::u16string* value_name, std::u16string* value_data) {
  switch (event.type) {
    case kEventProcess:
    case kEventFile:
      *target = object_path;
      break;
    case kEventProcessAccess:
      *target = object_path;
      if (event.record != nullptr) *value_name = RecordText(static_cast<const DriverEventType5*>(event.record)->second_path);
      break;
    case kEventRegistry:
      if (event.record != nullptr) {
        const auto* r = static_cast<const DriverEventType2*>(event.record);
        *target = RecordText(r->key_path);
        *value_name = RecordText(r->value_name);
        *value_data = RecordText(r->value_data);
      }
      break;
    default:
      break;
  }
}

struct PromptOutcome {
  int verdict = 0;
  int answer = tray::eUR_ALLOW;
};

// What the tray's reply decides (the table of reply error codes).
PromptOutcome ReadReply(const tray::TrayTipRtpProtection_Notify& reply, bool notify_only, const MatchContext& match,
                        CBulwark* engine, const std::u16string& subject_path) {
  PromptOutcome out;
  switch (reply.errorcode()) {
    case tray::eTIPS_ERROR_SUCCESS:
      out.verdict = reply.block() != 0 ? 1 : 0;
      out.answer = reply.userreply();
      if (!notify_only && out.answer == tray::eUR_BLOCK) {
        engine->plugins_.RecordReplyStreak(subject_path.c_str(), 1);
      }
      break;
    case tray::eTIPS_ERROR_TIPSCONFIG_NOTFOUND:
      out = {0, tray::eUR_ALLOW};
      break;
    case tray::eTIPS_ERROR_NO_DISTURB:
      out = notify_only ? PromptOutcome{0, tray::eUR_ALLOW} : PromptOutcome{1, tray::eUR_BLOCK};
      break;
    default:
      // No tray, a time-out or a broken exchange: only a level-3 match blocks. Such an outcome
      // is remembered like a reply (below), so the process is not asked again within the
      // policy's lifetime.
      out.verdict = match.level == kBlockingLevel ? 1 : 0;
      out.answer = out.verdict ? tray::eUR_BLOCK : tray::eUR_ALLOW;
      break;
  }
  return out;
}

}  // namespace

int CheckAncestorPath(int* verdict, CBulwark* engine, HipsEvent* event, MatchContext* match) {
  if (verdict == nullptr || engine == nullptr || event == nullptr || match == nullptr) return kNoAncestorExempt;
  const ObjectInfo* subject = Slot(match, 1);
  if (subject == nullptr || subject->cache_key == -1) return kNoAncestorExempt;
  // Nothing assigns the exempt program yet; an empty path must not match an ancestor whose
  // path could not be read.
  const std::u16string& exempt = engine->prompt_exempt_path_;
  if (exempt.empty()) return kNoAncestorExempt;
  std::uint32_t pid = static_cast<std::uint32_t>(subject->cache_key);
  for (int level = 0; level < kMaxExemptAncestors; ++level) {
    char16_t path[win::MAX_PATH] = {};
    std::uint32_t parent = 0;
    if (GetParentProcessPath(path, pid, &parent) == 0) break;
    if (path[0] != 0 && KVStringUtils::AsciiEqualNoCase(path, exempt)) {
      *verdict = 0;
      return kAncestorExempt;
    }
    pid = parent;
  }
  return kNoAncestorExempt;
}

int TrayPromptHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                      MatchContext* match) {
  if (event == nullptr || verdict == nullptr) return 0;
  auto* engine = static_cast<CBulwark*>(context);
  if (engine == nullptr || item == nullptr || match == nullptr) return 0;
  const std::int32_t kind = match->kind;
  const bool notify_only = IsNotifyKind(kind);

  // 1. An answer remembered from an earlier prompt decides without asking.
  const int remembered = kind == kMatchNotifyTip ? engine->FindNotifyRecord(verdict, item->group, match)
                                                 : engine->FindUserBehaviour(item, event, rule, verdict);
  if (remembered != kNothingRemembered) return 1;

  // 2. The subject's reply streak and the two paths.
  const ObjectInfo* subject = Slot(match, 1);
  const ObjectInfo* object = Slot(match, 0);
  int streak = ReplyStreak::kNoStreak;
  std::u16string subject_path;
  if (subject != nullptr) {
    subject_path = subject->path;
    engine->plugins_.GetReplyStreak(subject_path.c_str(), &streak);
  }
  const std::u16string object_path = object != nullptr ? object->path : std::u16string();

  // 3. The prompt's header values.
  PromptHeaderValues header;
  header.tips_type = (match->tip_text.empty() || match->tip_text == u"0") ? item->notifyType : match->tip_text;
  const std::uint32_t notifyonly = notify_only ? 1 : 0;
  header.defaultaction = static_cast<std::uint32_t>(notify_only ? kind : item->action);
  header.verifytype = static_cast<std::uint32_t>(item->PolicyValidType);
  header.seclevel = static_cast<std::uint32_t>(match->level);
  header.group_name = item->group;
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  header.local_time = FormatPromptLocalTime(now).substr(0, kLocalTimeChars);

  // 4. A process started under the prompt-exempt program is allowed without asking.
  if (CheckAncestorPath(verdict, engine, event, match) == kAncestorExempt) return 1;

  // 5. The request.
  tray::TrayTipRtpProtection_Invoke request;
  FillPromptHeader(header, static_cast<std::uint32_t>(item->id), notifyonly, &request);
  FillPromptEventFields(*event, &request);
  if (match->objects != nullptr) FillPromptProcessFields(&request, match->objects);
  request.set_userchoose(streak == 0 ? 1 : streak == 1 ? 2 : 0);
  match->prompted = 1;

  // 6. The watchdog stops timing the request while the user is asked. When it has already
  // answered the driver there is nobody left to decide for: allow, and ask nobody. The state
  // is preset because the watchdog leaves it untouched for a thread it does not know.
  std::uint32_t old_state = 0;
  CCheckWorkThread::Instance()->EndRequest(&old_state);
  const bool sent = old_state != kAnsweredByWatchdog;
  PromptOutcome outcome;
  if (sent) {
    tray::TrayTipRtpProtection_Notify reply;
    SendTrayRequest(request, &reply);
    outcome = ReadReply(reply, notify_only, *match, engine, subject_path);
  }
  // 7. A notify-only tip that blocks blocks whatever the user said.
  if (kind == kMatchNotifyTipBlock) outcome = {1, tray::eUR_BLOCK};
  *verdict = outcome.verdict;

  // 8. A permanent answer goes to the user-choice store.
  if ((outcome.answer == tray::eUR_ALLOW_ALWAYS || outcome.answer == tray::eUR_BLOCK_ALWAYS) &&
      engine->user_choices_ != nullptr) {
    StorePermanentChoice(engine, subject, subject_path, object_path, *item, outcome.answer);
    engine->plugins_.ForgetReplyStreak(subject_path.c_str());
  }

  // 9. Remember the decision for the process (or, for a tip, the program and group).
  if (kind == kMatchNotifyTip) {
    engine->AddNotifyRecord(item->group, outcome.verdict, match);
  } else {
    engine->AddUserBehaviour(item, event, rule, outcome.verdict);
  }

  // 10. Log what the user decided.
  if (sent && LogTypeAllows(item->LogType, match->cloud_result_kind) &&
      LogActionAllows(rule != nullptr ? rule->logaction : 0, outcome.answer)) {
    engine->AddRecentDecision(item->group, event, outcome.verdict);
  }

  // 11. The event-record hook.
  std::u16string target, value_name, value_data;
  EventRecordTexts(*event, object_path, &target, &value_name, &value_data);
  CBulwark::AddEventRecord(subject_path, target, value_name, value_data);
  return 1;
}
