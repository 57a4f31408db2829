// The match context of one decision: its defaults, its object set and signer cache, and the
// pair table merged from the monitor item and the protection mode.
#include "engine/match_context.h"

#include <new>

#include "engine/object_info.h"
#include "engine/hips_client_mode.h"
#include "foundation/sign/signer_cache.h"

namespace {

// Cloud (3), unused (4) and cloud-query (7) actions do not take part in the merge.
std::int32_t MergeableAction(std::int32_t action) { return action == 3 || action == 4 || action == 7 ? 0 : action; }

void DestroyObjectSet(EventObjectSet*& set) {
  if (set == nullptr) return;
  ClearEventObjects(set);
  delete set;
  set = nullptr;
}

}  // namespace

LevelActionPair MergeLevelActionPair(const LevelActionPair& item_pair, const LevelActionPair& mode_pair) {
  LevelActionPair merged;
  merged.level = item_pair.level > mode_pair.level ? item_pair.level : mode_pair.level;
  const std::int32_t a = MergeableAction(item_pair.action);
  const std::int32_t b = MergeableAction(mode_pair.action);
  // The stricter answer wins: a blocking tip, a block, a prompt, a tip, then allow.
  for (std::int32_t winner : {6, 1, 2, 5}) {
    if (a == winner || b == winner) {
      merged.action = winner;
      return merged;
    }
  }
  merged.action = 0;
  return merged;
}

MatchContext::~MatchContext() {
  delete signer_cache;
  signer_cache = nullptr;
  DestroyObjectSet(objects);
}

void MatchContext::Prepare(const MonitorItem& item) {
  kind = kMatchUndecided;
  level = 0;
  cloud_policy_id = 0;
  pe_information = 0;
  rule20002_flag = 1;
  prompt_pending = 0;
  cloud_query_flag = 1;
  cloud_result_kind = 0;
  no_remember = 0;
  DestroyObjectSet(objects);
  objects = new (std::nothrow) EventObjectSet();
  cloud_flags = 0;
  prompted = 0;
  post_pass = 0;
  post_pass_verdict = 0;

  // Modes 2 and 3 select the middle table, 4 the high table; mode 1 (and any mode outside 1 to
  // 4, which the protection mode never produces) keeps the item's own pairs.
  HipsClientMode* mode = HipsClientMode::Instance();
  const std::int32_t current = mode->mode.load(std::memory_order_relaxed);
  const int table = current == 2 || current == 3 ? 1 : current == 4 ? 2 : 0;
  for (int i = 0; i < 6; ++i) {
    pairs[i] = table == 0 ? item.cloud_pairs[i] : MergeLevelActionPair(item.cloud_pairs[i], mode->tables[table][i]);
  }

  if (signer_cache == nullptr) signer_cache = new (std::nothrow) SignerCache();
}
