// The process-creation rules on a process start: the first rule whose conditions all hold on
// the event's object records decides, prepares a prompt or prepares the cloud query.
#include "engine/bulwark.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/match/file_info_ex.h"

namespace {

constexpr std::int32_t kActionAllow = 0;
constexpr std::int32_t kActionBlock = 1;
constexpr std::int32_t kActionPrompt = 2;
constexpr std::int32_t kActionCloud = 7;

ObjectInfo* ConditionTarget(const ProcessCreateCondition& condition, const MatchContext& match) {
  if (match.objects == nullptr) return nullptr;
  return match.objects->objects[condition.Object != 0 ? 0 : 1];
}

// The condition walk: a condition whose record is missing makes the running result false and
// the walk goes on; a failing property ends the rule; a condition without properties keeps the
// result, but ends the rule when that result is false.
bool RuleMatches(const ProcessCreateRule& rule, const MatchContext& match) {
  CFileInfoEx matcher;
  bool result = false;
  for (const ProcessCreateCondition& condition : rule.conditions) {
    ObjectInfo* target = ConditionTarget(condition, match);
    if (target == nullptr) {
      result = false;
      continue;
    }
    if (condition.properties.empty()) {
      if (!result) return false;
      continue;
    }
    for (const auto& [name, value] : condition.properties) {
      if (!matcher.MatchAttribute(name.c_str(), target, nullptr, value.c_str())) return false;
    }
    result = true;
  }
  return result;
}

}  // namespace

int CBulwark::MatchProcessCreateRules(const char16_t* subject_path, const char16_t* target_path, int* verdict,
                                      MatchContext* match) {
  if (match != nullptr) match->cloud_query_flag = 0;
  if (subject_path == nullptr || target_path == nullptr || firewall_group_enabled_ == 0 ||
      process_create_rules_.empty() || match == nullptr) {
    if (verdict != nullptr) *verdict = kVerdictAllow;
    return 1;
  }
  const ProcessCreateRule* found = nullptr;
  for (const ProcessCreateRule& rule : process_create_rules_) {
    if (RuleMatches(rule, *match)) {
      found = &rule;
      break;
    }
  }
  if (found == nullptr) {
    if (verdict != nullptr) *verdict = kVerdictAllow;
    return 1;
  }
  switch (found->action) {
    case kActionAllow:
    case kActionBlock:
      if (verdict != nullptr) *verdict = found->action == kActionAllow ? kVerdictAllow : kVerdictBlock;
      return 1;
    case kActionPrompt:
      match->tip_text = found->notifyType;
      match->level = found->secLevel;
      match->prompt_pending = 1;
      match->kind = kMatchPrompt;
      return 0;
    case kActionCloud:
      match->tip_text = found->notifyType;
      match->cloud_policy_id = found->procPolicyId;
      match->pe_information = found->peInfor;
      match->rule20002_flag = found->whitelist != 0 ? 1 : 0;
      match->cloud_query_flag = 1;
      return 0;
    default:
      return 0;
  }
}
