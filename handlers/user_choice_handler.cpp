// The user-choice handler: the trust check, then the choice stored for the launching ancestor,
// then the one stored for the subject.
#include "handlers/user_choice_handler.h"

#include <string>

#include "engine/bulwark.h"
#include "engine/feature_switches.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "engine/tray_protocol.h"
#include "engine/trust_interface.h"
#include "policy/monitor_item.h"

namespace {

// What the store's find operations leave in the answer when the stored choice says nothing.
constexpr int kNoAnswer = 2;
constexpr int kAnswerAllow = 0;
constexpr int kAnswerBlock = 1;
// AddRecentDecision's verdict for a stored answer other than allow and block: not logged.
constexpr int kUnloggedVerdict = 4;

ObjectInfo* Slot(MatchContext* match, int index) {
  return match->objects != nullptr ? match->objects->objects[index] : nullptr;
}

bool IsSignedKind(std::int32_t kind) { return kind == 1 || kind == 5; }

bool NeedsTrustCheck(const ObjectInfo* record) {
  return record != nullptr && (record->flags & object_flags::kVerify) != 0 && !IsSignedKind(record->file_kind);
}

// An empty path is never asked about: it names no file, and an interface might vouch for it.
bool Trusted(ITrustCheck* check, const std::u16string& path) {
  return !path.empty() && check->CheckTrust(path.c_str(), u"") != 0;
}

bool TrustCheckVouches(CBulwark* engine, const ObjectInfo* subject, const ObjectInfo* ancestor, const ObjectInfo* object) {
  if (!FeatureSwitchSet(2, kTrustCheckSwitchBit)) return false;
  if (engine->trust_.present == 0 || engine->trust_.object == nullptr) return false;
  ITrustCheck* check = engine->trust_.object;
  if (NeedsTrustCheck(subject)) {
    if (ancestor != nullptr && Trusted(check, ancestor->path)) return true;
    if (Trusted(check, subject->path)) return true;
  }
  return NeedsTrustCheck(object) && Trusted(check, object->path);
}

}  // namespace

int UserChoiceHandler(HipsRule* /*rule*/, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                      MatchContext* match) {
  auto* engine = static_cast<CBulwark*>(context);
  if (engine == nullptr || item == nullptr || verdict == nullptr || match == nullptr) return 0;

  // 1. The subject, its first marked ancestor and the object.
  const ObjectInfo* subject = Slot(match, 1);
  const ObjectInfo* ancestor = FirstMarkedAncestor(subject);
  const ObjectInfo* object = Slot(match, 0);
  const std::u16string subject_path = subject != nullptr ? subject->path : std::u16string();
  const std::u16string object_path = object != nullptr ? object->path : std::u16string();

  // 2. Without the store nothing is known.
  IHipsUserChoosePolicy* store = engine->user_choices_;
  if (store == nullptr) return 0;

  // 3. A file the trust interface vouches for is allowed.
  if (TrustCheckVouches(engine, subject, ancestor, object)) {
    *verdict = kVerdictAllow;
    match->kind = kMatchAllowed;
    engine->AddRecentDecision(item->group, event, kVerdictAllow);
    return 1;
  }

  // 4. A block stored for the launching ancestor decides; the prompt handler stored it under
  // the ancestor's choice form.
  int answer = kNoAnswer;
  bool found = false;
  if (ancestor != nullptr) {
    const std::u16string ancestor_path = ChoicePathForm(ancestor->path);
    found = store->FindChoice(ancestor_path.c_str(), item->group.c_str(), object_path.c_str(), item->PolicyValidType,
                              &answer) != 0 &&
            answer == kAnswerBlock;
  }
  // 5. Otherwise the choice stored for the subject.
  if (!found) {
    answer = kNoAnswer;
    found = store->FindGroupChoice(item->group.c_str(), subject_path.c_str(), object_path.c_str(), 0,
                                   item->PolicyValidType, &answer) != 0;
  }
  // 7. Nothing stored (an allow for the ancestor alone included): the next rule decides.
  if (!found) return 0;

  // 6. The stored answer.
  int logged = kUnloggedVerdict;
  if (answer == kAnswerAllow) {
    *verdict = kVerdictAllow;
    match->kind = kMatchAllowed;
    logged = kVerdictAllow;
  } else if (answer == kAnswerBlock) {
    *verdict = kVerdictBlock;
    match->kind = kMatchBlocked;
    logged = kVerdictBlock;
  }
  engine->AddRecentDecision(item->group, event, logged);
  return 1;
}
