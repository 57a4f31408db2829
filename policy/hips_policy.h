// The policy records that the engine binds and hands to its rule handlers: HipsPolicy (one
// policy of a group, owning its rules), HipsRule, ModeParam and the per-rule RuleStats.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/match/range_list.h"
#include "foundation/sync/lock.h"
#include "foundation/sync/sharded_counter.h"

class FilterList;
class HipsPolicy;

// IdRange (foundation/match/range_list.h): an inclusive range of monitor-item ids; {0, 0}
// stands for every id where a caller says so.

struct ModeParam {
  std::int32_t mode = 0;
  std::int32_t custom = 0;
  std::vector<IdRange> mid;
};

// Rule flags.
constexpr std::uint32_t kRuleIsPostValid = 0x1;
constexpr std::uint32_t kRuleHasValidItems = 0x4;
constexpr std::uint32_t kRuleRigorValid = 0x8;
constexpr std::uint32_t kRuleForceRun = 0x10;

class HipsRule {
 public:
  HipsRule(std::int32_t id, HipsPolicy* policy);
  ~HipsRule();
  HipsRule(const HipsRule&) = delete;
  HipsRule& operator=(const HipsRule&) = delete;

  std::u16string GetActionId() const { return actionId; }
  std::u16string GetFuncGuid() const { return FuncGUID; }
  void SetName(const std::u16string& text) { name = text; }
  void SetActionId(const std::u16string& text) { actionId = text; }
  void SetExtParamText(const std::u16string& list_name, const std::u16string& text);
  // Stores `list` (owned; may be null) under exactly `list_name`, replacing an earlier one.
  void SetFilterList(const std::u16string& list_name, FilterList* list);
  FilterList* GetFilterList(const std::u16string& list_name) const;
  void ParseRuleValidItems(const std::u16string& text);
  void ParseModeParams(const std::u16string& markup);
  // 0: an entry for the mode lists the id (custom set); 1: no entry for the mode; 2: entries
  // for the mode exist but none lists the id.
  std::int32_t FindModeParam(std::uint32_t id, std::int32_t mode_mask, std::int32_t* custom) const;
  // 4 when the rule's "fileInfoFilter" list is a procgroup list holding `procgroup`, else 0.
  std::int32_t HasProcGroup(std::int32_t procgroup) const;

  HipsPolicy* policy;
  std::int32_t id;
  std::u16string name;
  std::uint32_t flags = 0;
  std::int32_t enableMonitorOnBinding = 0;
  std::int32_t action = 0;
  std::u16string actionId;
  std::u16string ModuleName;
  std::u16string UserDefinedFunc;
  std::u16string FuncGUID;
  std::vector<IdRange> mid;
  std::vector<IdRange> excludeMid;
  std::map<std::u16string, std::u16string> ext_params;
  std::map<std::u16string, FilterList*> filter_lists;
  std::vector<ModeParam> mode_params;
  std::int32_t logaction = 0;
  std::int32_t RuleValidItems[6] = {};
  std::int32_t timeout = 0;

 private:
  CLock lock_;  // held while the rule is destroyed
};

class HipsPolicy {
 public:
  HipsPolicy();
  ~HipsPolicy();
  HipsPolicy(const HipsPolicy&) = delete;
  HipsPolicy& operator=(const HipsPolicy&) = delete;

  std::u16string GetId();
  void SetId(const std::u16string& text);
  void SetName(const std::u16string& text);
  void SetGroupName(const std::u16string& text);
  HipsRule* AddRule(std::int32_t rule_id);
  // A copy of the rule list, taken under the policy's lock.
  std::vector<HipsRule*> CopyRules();

  std::u16string id = u"{00000000-0000-0000-0000-000000000000}";
  std::u16string name;
  std::u16string group_name;
  std::int32_t priority = 3;
  std::int32_t userBehaviourLifetime = 30;
  std::list<HipsRule*> rules;
  CLock lock;
};

// Handler latency counters of one rule id, updated by concurrent decisions: each thread writes
// a shard of its own (see ShardedCounter), and the reads sum them, exact.
class RuleStats {
 public:
  // Counts one handler call of `ms` milliseconds.
  void Record(std::uint32_t ms);
  std::uint64_t TotalMs() const;
  std::uint32_t LongestMs() const;
  // Calls below 100, 200, 500, 1000, 2000 ms, and of 2000 ms or more (bucket 0 to 5).
  std::uint64_t Below(int bucket) const;

 private:
  struct alignas(sync_shards::kLine) Shard {
    std::atomic<std::uint64_t> total_ms{0};
    std::atomic<std::uint32_t> longest_ms{0};
    std::atomic<std::uint32_t> below[6] = {};
  };
  Shard shards_[sync_shards::kShards];
};
