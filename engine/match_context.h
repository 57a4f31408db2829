// The per-decision context that every rule handler reads and writes (MatchContext) and the
// object records of one event (EventObjectSet: object, subject process, up to four ancestors).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "policy/monitor_item.h"

class ObjectInfo;
struct SignerCache;

// Match-context kinds: what the decision has settled so far.
enum MatchKind : std::int32_t {
  kMatchAllowed = 0,
  kMatchBlocked = 1,
  kMatchPrompt = 2,
  kMatchUndecided = 4,
  kMatchNotifyTip = 5,
  kMatchNotifyTipBlock = 6,
  kMatchCloud = 7,
};

struct EventObjectSet {
  std::uint32_t reserved[2] = {};
  std::uint32_t cloud_value = 0;
  std::uint32_t verify_mask = 0;  // the monitor item's CloudValidItem
  std::uint32_t chain_depth = 0;  // the item's ProcChain, at most 6
  std::uint32_t flags = 0;        // bit 0: mark bit
  std::uint32_t cloud_status = 0;
  std::uint32_t cloud_extra = 0;
  std::uint32_t parent_level = 0;
  // 0 object, 1 subject, 2..5 ancestors nearest first; owned.
  ObjectInfo* objects[6] = {};
};

struct MatchContext {
  std::int32_t kind = kMatchUndecided;
  std::int32_t level = 0;
  std::u16string tip_text;
  std::int32_t cloud_policy_id = 0;
  std::int32_t pe_information = 0;
  std::int32_t rule20002_flag = 1;
  std::int32_t prompt_pending = 0;
  std::int32_t cloud_query_flag = 1;
  std::int32_t cloud_result_kind = 0;
  SignerCache* signer_cache = nullptr;
  std::int32_t no_remember = 0;
  EventObjectSet* objects = nullptr;
  std::uint32_t cloud_flags = 0;
  std::int32_t prompted = 0;
  std::int32_t post_pass = 0;
  std::int32_t post_pass_verdict = 0;
  LevelActionPair pairs[6];
  std::set<std::int32_t> force_run;
  std::uint32_t driver_value = 0;

  MatchContext() = default;
  // Frees the signer cache and the object set with its records (the end of a decision).
  ~MatchContext();
  MatchContext(const MatchContext&) = delete;
  MatchContext& operator=(const MatchContext&) = delete;
  // Sets the defaults of a decision, gives it a new empty object set, merges the item's pairs
  // with the table of the current protection mode, and creates the signer cache when there is
  // none. A failed allocation leaves the object set or the signer cache null.
  void Prepare(const MonitorItem& item);
};

// The pair of a protection-mode table merged into an item's pair: the greater level (signed),
// and of the two actions (3, 4 and 7 counting as 0) 6 before 1 before 2 before 5 before 0.
LevelActionPair MergeLevelActionPair(const LevelActionPair& item_pair, const LevelActionPair& mode_pair);
