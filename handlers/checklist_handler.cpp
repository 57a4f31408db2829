// ChecklistHandler: the signers of the event's verified files against the rule's "checklist".
// The walk goes over the object set's six slots in order; an allowing answer ends it, a blocking
// one is noted and the walk goes on. The answer of the last file asked decides what the handler
// returns, so a last file without an entry leaves the event undecided even when an earlier one
// was blocked.
#include "engine/bulwark.h"
#include "engine/feature_switches.h"
#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "handlers/other_rule_handlers.h"
#include "policy/filter_list_lookups.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"
#include "scan/cache_manger.h"

namespace {

// Second feature-switch word: while set, the checklist leaves the file-protection items alone.
constexpr int kChecklistSwitchWord = 1;
constexpr std::uint32_t kChecklistSwitchBit = 0x20;
constexpr std::int32_t kFirstFileItem = 1001;
constexpr std::int32_t kLastFileItem = 1030;

// Checklist answers.
constexpr int kAllow = 0;
constexpr int kBlock = 1;
constexpr int kAllowTip = 5;
constexpr int kBlockTip = 6;
bool Allows(int answer) { return answer == kAllow || answer == kAllowTip; }
bool Blocks(int answer) { return answer == kBlock || answer == kBlockTip; }

// Whether the answer is written to the decision log for the rule's logaction: 0 always, 1 for
// allowing answers, 2 for blocking ones.
bool Logged(std::int32_t logaction, int answer) {
  return logaction == 0 || (logaction == 1 && Allows(answer)) || (logaction == 2 && Blocks(answer));
}

// A record takes part when its digest is known or cached for its process, or its file exists;
// and when it carries the verify flag.
bool TakesPart(ObjectInfo* record) {
  if ((record->flags & (object_flags::kMd5Known | object_flags::kDigestCached)) == 0) {
    std::uint8_t digest[16] = {};
    if (record->cache_key != -1 &&
        CCacheManger::Instance()->GetMd5(static_cast<std::uint32_t>(record->cache_key), digest) != 0) {
      record->flags |= object_flags::kDigestCached;
    } else if (!record->Exists()) {
      return false;
    }
  }
  return (record->flags & object_flags::kVerify) != 0;
}

}  // namespace

int ChecklistHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                     MatchContext* match) {
  if (rule == nullptr || item == nullptr || verdict == nullptr || match == nullptr) return 0;
  if (match->kind != kMatchUndecided && match->kind != kMatchNotifyTip) return 0;
  if (item->id >= kFirstFileItem && item->id <= kLastFileItem &&
      FeatureSwitchSet(kChecklistSwitchWord, kChecklistSwitchBit)) {
    return 0;
  }
  int answer = kNoFilterDecision;
  if (match->objects != nullptr) {
    for (ObjectInfo* record : match->objects->objects) {
      if (record == nullptr || !TakesPart(record)) continue;
      answer = MatchChecklist(rule, record, static_cast<std::uint32_t>(item->id), match->signer_cache);
      if (Allows(answer)) {
        *verdict = kVerdictAllow;
        break;
      }
      if (Blocks(answer)) *verdict = kVerdictBlock;
    }
  }
  if (answer == kNoFilterDecision) return 0;
  auto* engine = static_cast<CBulwark*>(context);
  if (engine != nullptr && Logged(rule->logaction, answer)) engine->AddRecentDecision(item->group, event, answer);
  // An allowing tip on an item that passes lets the later rules run (the verdict stays allow).
  return answer == kAllowTip && item->passAction == 1 ? 0 : 1;
}
