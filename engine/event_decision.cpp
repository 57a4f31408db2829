// The decision of one reported operation: find the engine rule it matches under the shared rule
// lock, build the match context and the event's objects, run the bound policy rules and their
// handlers, fall back on the item's action, then run the post rules.
#include "engine/event_decision.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "drivers/check_work_thread.h"
#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/codec/driver_tlv.h"
#include "foundation/codec/rkksp_request.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/wildcard.h"
#include "engine/hips_client_mode.h"
#include "platform/win/clock.h"
#include "policy/hips_policy.h"
#include "policy/hips_policy_config.h"

namespace {

// The engine rule whose handler writes the object's file kind into the reporting client's
// result record.
constexpr std::int32_t kFileKindRuleId = 19000;
// The rule skipped while the context's rule-20002 flag is 0.
constexpr std::int32_t kFlaggedRuleId = 20002;
// Byte offset of the file-kind word in the filter library's result record.
constexpr std::size_t kClientResultFileKindOffset = 20;

// An upper-cased copy of one of the event's paths, made once per decision. Paths are at most
// 260 characters; a longer one (a client's malformed record) is folded into the heap.
class FoldedPath {
 public:
  explicit FoldedPath(const char16_t* text) {
    if (text == nullptr) return;
    std::size_t n = 0;
    while (n < kInline && text[n] != 0) {
      inline_[n] = KVStringUtils::AsciiToUpper(text[n]);
      ++n;
    }
    if (n < kInline) {
      inline_[n] = 0;
      value_ = inline_;
      return;
    }
    heap_ = text;
    KVStringUtils::WStringToUpper(heap_);
    value_ = heap_.c_str();
  }
  FoldedPath(const FoldedPath&) = delete;
  FoldedPath& operator=(const FoldedPath&) = delete;
  const char16_t* get() const { return value_; }

 private:
  static constexpr std::size_t kInline = 264;
  char16_t inline_[kInline];
  std::u16string heap_;
  const char16_t* value_ = nullptr;
};

// Whether `text` begins with the first `n` units of `pattern` (which has no wildcard among
// them); a text shorter than that stops at its terminator, which no pattern unit equals.
bool HasPrefix(const char16_t* text, const std::u16string& pattern, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    if (text[i] != pattern[i]) return false;
  }
  return true;
}

ICheckWorkThread* Watchdog() { return CCheckWorkThread::Instance(); }

win::DWORD ElapsedSince(win::DWORD start) { return win::GetTickCount() - start; }

// The first item of `type` in the list when it holds at most 4 bytes, copied into a zeroed
// word; 0 otherwise.
std::uint32_t SmallField(DriverTlvList list, std::uint32_t type) {
  std::uint8_t bytes[4] = {};
  if (!FindDriverTlv(list, bytes, sizeof(bytes), type)) return 0;
  return rkksp::LoadU32(bytes);
}

}  // namespace

// ---- Matching ----

int MatchMonitorItem(const MonitorItem& item, std::uint32_t access_mask, const char16_t* subject_path,
                     const char16_t* second_path, const char16_t* third_path) {
  if (access_mask == 0 || (access_mask & item.operation) != access_mask) return 0;
  if (item.operatorType != 0) return 0;
  EngineRule folded;
  folded.item.operation = item.operation;
  folded.operator_upper = item.operator_;
  folded.subject1_upper = item.subject1;
  folded.subject2_upper = item.subject2;
  KVStringUtils::WStringToUpper(folded.operator_upper);
  KVStringUtils::WStringToUpper(folded.subject1_upper);
  KVStringUtils::WStringToUpper(folded.subject2_upper);
  FoldedPath subject(subject_path);
  FoldedPath second(second_path);
  FoldedPath third(third_path);
  return MatchEngineRule(folded, access_mask, subject.get(), second.get(), third.get()) ? 1 : 0;
}

bool MatchEngineRule(const EngineRule& rule, std::uint32_t access_mask, const char16_t* upper_subject,
                     const char16_t* upper_second, const char16_t* upper_third) {
  if (access_mask == 0 || (access_mask & rule.item.operation) != access_mask) return false;
  if (upper_subject == nullptr || !HasPrefix(upper_subject, rule.operator_upper, rule.operator_prefix) ||
      !KVStringUtils::WildcardMatch(rule.operator_upper.c_str(), upper_subject, true)) {
    return false;
  }
  if (!rule.subject1_upper.empty() && upper_second != nullptr &&
      !(HasPrefix(upper_second, rule.subject1_upper, rule.subject1_prefix) &&
        KVStringUtils::WildcardMatch(rule.subject1_upper.c_str(), upper_second, true))) {
    return false;
  }
  if (!rule.subject2_upper.empty() && upper_third != nullptr &&
      !(HasPrefix(upper_third, rule.subject2_upper, rule.subject2_prefix) &&
        KVStringUtils::WildcardMatch(rule.subject2_upper.c_str(), upper_third, true))) {
    return false;
  }
  return true;
}

// ---- Trust classes and pair actions ----

int ApplyPairAction(MatchContext* match, int trust_class, int* verdict) {
  if (match == nullptr || verdict == nullptr || trust_class < 0 || trust_class > 5) return 0;
  const LevelActionPair& pair = match->pairs[trust_class];
  match->kind = pair.action;
  match->level = pair.level;
  switch (pair.action) {
    case 0:
      *verdict = 0;
      return 1;
    case 1:
      *verdict = 1;
      return 1;
    case 2:
      match->prompt_pending = 1;
      return 0;
    case 5:
      *verdict = 0;
      match->prompt_pending = 1;
      return 0;
    case 6:
      *verdict = 1;
      match->prompt_pending = 1;
      return 0;
    default:
      return 0;
  }
}

int TrustClassFromKinds(std::uint32_t k) {
  if (k == 0) return 0;
  if (k & (0x4 | 0x10)) return 1;
  if (k == 0x2 || k == 0x20 || (k & ~0x22u) == 0) return 2;
  if (k == 0x8) return 4;
  if (k & (0x2 | 0x20)) return 3;
  if (k & 0x8) return 5;
  return 0;
}

int ApplyTrustClassAction(MatchContext* match, HipsRule* rule, int* verdict) {
  if (match == nullptr || rule == nullptr || verdict == nullptr) return 0;
  if (match->prompt_pending) return 0;
  if (match->objects != nullptr && (match->objects->flags & 1u) != 0) return 0;
  std::uint32_t kinds = 0;
  const int verified = CollectObjectKinds(match->objects, (rule->flags & kRuleRigorValid) != 0, &kinds);
  if (verified == 0) {
    match->kind = kMatchAllowed;
    match->level = 1;
    *verdict = 0;
    return 1;
  }
  const int trust_class = TrustClassFromKinds(kinds);
  const std::int32_t value = rule->RuleValidItems[trust_class];
  if (value >= 1 && value <= 3) return ApplyPairAction(match, trust_class, verdict);
  return 0;
}

// ---- Rule statistics ----

void RecordRuleLatency(RuleStats* stats, std::uint32_t t) {
  if (stats != nullptr) stats->Record(t);
}

void RecordRuleLatency(std::int32_t rule_id, std::uint32_t elapsed_ms) {
  // The records are made when the policy loads, before any decision, and only read afterwards.
  RecordRuleLatency(CHipsPolicyConfig::Instance()->FindRuleStats(rule_id), elapsed_ms);
}

// ---- The decision ----

namespace {

// The steps of DecideEvent; what decided goes to `*note` (and the item's group to `*group`, which
// outlives the item's copy) when the host observes decisions.
int DecideEventSteps(HipsEvent* event, const char16_t* subject_path, CBulwark* engine, int event_class,
                     std::uint32_t access_mask, const char16_t* second_path, const char16_t* third_path,
                     int* verdict, const RkkspRequest* request, DecisionNote* note, std::u16string* group) {
  DecisionNote unobserved;
  if (note == nullptr) note = &unobserved;

  // What the request names. Field 16 is a plain value here: no address is ever taken
  // from a request (the client's result record comes beside the event).
  std::uint32_t named_rule_id = 0;
  std::uint32_t driver_value = 0;
  std::uint32_t subject_key = 0;
  std::uint32_t object_key = 0;
  if (request != nullptr) {
    const DriverTlvList list = DriverTlvList::OfRequest(*request);
    named_rule_id = SmallField(list, 10);
    driver_value = SmallField(list, 16);
    if (event_class == kClassProcess) {
      subject_key = SmallField(list, 14);
      object_key = SmallField(list, 15);
    }
  }

  // The engine rule, its item and its bound rules, all copied inside the read section.
  EngineRule engine_rule;
  std::vector<BoundRule> bound;
  bool matched = false;
  const win::DWORD match_start = win::GetTickCount();
  {
    // The rule list as last published; what the section may read is not freed before it ends.
    RuleReadSection read(engine->rule_lock_);
    const RuleIndex* index = engine->rule_list_.view();
    const EngineRule* found = nullptr;
    if (index == nullptr) {
      // No engine rule was ever built.
    } else if (named_rule_id != 0) {
      found = index->FirstWithId(static_cast<std::int32_t>(named_rule_id));
    } else if (access_mask != 0) {
      if (const auto* candidates = index->Candidates(event_class, static_cast<unsigned>(std::countr_zero(access_mask)))) {
        FoldedPath subject(subject_path);
        FoldedPath second(second_path);
        FoldedPath third(third_path);
        for (const EngineRule* candidate : *candidates) {
          if (MatchEngineRule(*candidate, access_mask, subject.get(), second.get(), third.get())) {
            found = candidate;
            break;
          }
        }
      }
    }
    if (found != nullptr) {
      if (found->hits != nullptr) {
        found->hits->Add(1);
      } else {
        CAutoLock hits(engine->hit_lock_);
        engine->hit_counters_[found->id].Add(1);
      }
      if (found->state.load() == kEngineRuleRemoved) {
        note->source = DecisionSource::kItemRemoved;
        note->monitor_item_id = found->id;
        return 0;
      }
      engine_rule.id = found->id;
      engine_rule.state.store(found->state.load());
      engine_rule.system = found->system;
      engine_rule.item = found->item;
      if (const BindingEntry* entry = found->binding.load(std::memory_order_acquire)) {
        if (const BoundRuleSnapshot* snapshot = entry->published.load(std::memory_order_acquire)) {
          bound = snapshot->rules;
        }
      }
      matched = true;
    }
  }

  // Nothing matched: allowed, unless the request named an id.
  if (!matched) {
    if (named_rule_id == 0) return 0;
    // A named id that no engine rule has: an empty item, and whatever the map holds for the id.
    engine_rule.id = static_cast<std::int32_t>(named_rule_id);
    CAutoLock registry(engine->registry_lock_);
    if (BindingEntry* entry = engine->bound_rules_.Entry(engine_rule.id, false)) bound = entry->rules;
  }
  const std::int32_t rule_id = engine_rule.id;
  MonitorItem& item = engine_rule.item;
  note->monitor_item_id = item.id;
  if (group != nullptr) *group = item.group;
  note->source = DecisionSource::kNoObjects;

  // The handlers see the key path in its HKEY_ form; matching used the kernel form.
  Watchdog()->SetMatchInfo(static_cast<std::uint32_t>(rule_id), ElapsedSince(match_start));
  event->access_mask = access_mask;
  if (event->type == kEventRegistry && event->record != nullptr && engine->driver_mgr_ != nullptr) {
    engine->driver_mgr_->KernelRegistryPathToUser(static_cast<DriverEventType2*>(event->record)->key_path);
  }

  // The context and the event's objects; an event whose objects are not collected is allowed.
  MatchContext match;
  match.Prepare(item);
  if (!engine->CollectEventObjects(&match, event, &engine_rule)) return 0;

  // The driver's process keys of the subject and the object.
  if (match.objects != nullptr) {
    if (ObjectInfo* subject = match.objects->objects[1]) subject->driver_process_key = subject_key;
    if (ObjectInfo* object = match.objects->objects[0]) object->driver_process_key = object_key;
  }

  // The bound rules in order, until one decides.
  const std::int32_t mode = HipsClientMode::Instance()->mode.load(std::memory_order_relaxed);
  bool decided = false;
  for (const BoundRule& b : bound) {
    HipsRule* rule = b.rule;
    Watchdog()->SetCurrentHandler(static_cast<std::uint32_t>(rule->id));
    if (rule->id == kFlaggedRuleId && match.rule20002_flag == 0) continue;
    if (rule->flags & kRuleIsPostValid) continue;
    std::int32_t custom = 0;
    if (rule->FindModeParam(static_cast<std::uint32_t>(rule_id), mode, &custom) == 2) continue;
    if (rule->action == 0 || rule->action == 1) {
      *verdict = rule->action;
      decided = true;
      note->source = DecisionSource::kRuleAction;
      note->rule_id = rule->id;
      break;
    }
    if (rule->action != 3) continue;

    int local = 0;
    match.driver_value = driver_value;
    std::uint32_t handler_ms = 0;
    const int result = engine->InvokeBoundRuleHandler(b, &item, event, &local, &match, &handler_ms);
    if (result != 0) {
      if (rule_id == kFileKindRuleId && event->client_result != nullptr && match.objects != nullptr) {
        ObjectInfo* object = match.objects->objects[0];
        if (object != nullptr && object->IsPEFile() && (object->flags & object_flags::kVerify) != 0) {
          rkksp::StoreU32(static_cast<std::uint8_t*>(event->client_result) + kClientResultFileKindOffset,
                          static_cast<std::uint32_t>(object->file_kind));
        }
      }
      *verdict = local;
      if (match.no_remember == 0 && engine->ShouldRememberReply(rule_id)) {
        engine->reply_memory_.Record(&match, event, &item, *verdict);
      }
    }
    Watchdog()->AddHandlerTiming(static_cast<std::uint32_t>(rule->id), handler_ms);
    if (rule->flags & kRuleForceRun) match.force_run.insert(rule->id);
    if (result != 0) {
      decided = true;
      note->source = DecisionSource::kHandler;
      note->rule_id = rule->id;
      break;
    }
  }

  // Without a deciding rule the item's own action decides.
  if (!decided) {
    *verdict = item.action == 1 ? 1 : 0;
    note->source = DecisionSource::kItemAction;
  }

  // The post pass; the context, the copies and the objects end with the decision.
  const int before_post_pass = *verdict;
  engine->RunPostRules(&match, bound, &item, event, verdict);
  note->changed_by_post_rule = *verdict != before_post_pass;
  return 0;
}

// The acting thread of an event: the first word of every decoded driver record.
std::uint32_t ActingThreadOf(const HipsEvent* event) {
  std::uint32_t id = 0;
  if (event->record != nullptr) std::memcpy(&id, event->record, sizeof(id));
  return id;
}

}  // namespace

int DecideEvent(HipsEvent* event, const char16_t* subject_path, CBulwark* engine, int event_class,
                std::uint32_t access_mask, const char16_t* second_path, const char16_t* third_path, int* verdict,
                const RkkspRequest* request) {
  if (verdict == nullptr) return 0;
  *verdict = 0;
  if (event == nullptr || engine == nullptr) return 0;
  IDecisionObserver* observer = engine->decision_observer_.load(std::memory_order_acquire);
  if (observer == nullptr) {
    return DecideEventSteps(event, subject_path, engine, event_class, access_mask, second_path, third_path,
                            verdict, request, nullptr, nullptr);
  }
  DecisionNote note;
  note.thread_id = ActingThreadOf(event);
  note.event_type = event->type;
  note.access_mask = access_mask;
  observer->OnDecisionBegun(note.thread_id);
  std::u16string group;
  const int result = DecideEventSteps(event, subject_path, engine, event_class, access_mask, second_path,
                                      third_path, verdict, request, &note, &group);
  note.verdict = *verdict;
  note.group_name = group.c_str();
  observer->OnDecided(note);
  return result;
}

void CBulwark::RunPostRules(MatchContext* match, const std::vector<BoundRule>& rules, MonitorItem* item,
                            HipsEvent* event, int* verdict) {
  for (const BoundRule& b : rules) {
    HipsRule* rule = b.rule;
    Watchdog()->SetCurrentHandler(static_cast<std::uint32_t>(rule->id));
    const bool post_valid = (rule->flags & kRuleIsPostValid) != 0;
    const bool force_run = (rule->flags & kRuleForceRun) != 0;
    if (!post_valid && !force_run) continue;
    if (force_run && match->force_run.count(rule->id) != 0) continue;
    match->post_pass = 1;
    match->post_pass_verdict = *verdict;
    if (rule->action != 3) continue;
    int local = 0;
    const int result = InvokeBoundRuleHandler(b, item, event, &local, match);
    // A post-validation rule sees the final verdict and never changes it.
    if (result != 0 && !post_valid) *verdict = local;
  }
}
