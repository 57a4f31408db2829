// HipsPolicy: one policy of a policy group, owning its rules.
#include "policy/hips_policy.h"

#include <algorithm>
#include <memory>

// Its methods take one lock around each access to the policy's strings and rule list, and hand out
// copies of these, while the rules themselves are raw pointers that die with the policy.
HipsPolicy::HipsPolicy() = default;

HipsPolicy::~HipsPolicy() {
  CAutoLock hold(lock);
  for (HipsRule* rule : rules) delete rule;
  rules.clear();
}

std::u16string HipsPolicy::GetId() {
  CAutoLock hold(lock);
  return id;
}

void HipsPolicy::SetId(const std::u16string& text) {
  CAutoLock hold(lock);
  id = text;
}

void HipsPolicy::SetName(const std::u16string& text) {
  CAutoLock hold(lock);
  name = text;
}

void HipsPolicy::SetGroupName(const std::u16string& text) {
  CAutoLock hold(lock);
  group_name = text;
}

HipsRule* HipsPolicy::AddRule(std::int32_t rule_id) {
  CAutoLock hold(lock);
  // The unique_ptr owns the rule until push_back has succeeded, so an insertion that throws cannot
  // leak it.
  auto rule = std::make_unique<HipsRule>(rule_id, this);
  rules.push_back(rule.get());
  return rule.release();
}

std::vector<HipsRule*> HipsPolicy::CopyRules() {
  CAutoLock hold(lock);
  return {rules.begin(), rules.end()};
}

// ---- RuleStats ----

void RuleStats::Record(std::uint32_t ms) {
  static constexpr std::uint32_t kBounds[5] = {100, 200, 500, 1000, 2000};
  int bucket = 5;
  for (int i = 0; i < 5; ++i) {
    if (ms < kBounds[i]) {
      bucket = i;
      break;
    }
  }
  Shard& s = shards_[sync_shards::ThisThreadShard()];
  s.below[bucket].fetch_add(1, std::memory_order_relaxed);
  std::uint32_t longest = s.longest_ms.load(std::memory_order_relaxed);
  while (ms > longest && !s.longest_ms.compare_exchange_weak(longest, ms, std::memory_order_relaxed)) {
  }
  if (ms != 0) s.total_ms.fetch_add(ms, std::memory_order_relaxed);
}

std::uint64_t RuleStats::TotalMs() const {
  std::uint64_t sum = 0;
  for (const Shard& s : shards_) sum += s.total_ms.load(std::memory_order_relaxed);
  return sum;
}

std::uint32_t RuleStats::LongestMs() const {
  std::uint32_t longest = 0;
  for (const Shard& s : shards_) longest = std::max(longest, s.longest_ms.load(std::memory_order_relaxed));
  return longest;
}

std::uint64_t RuleStats::Below(int bucket) const {
  std::uint64_t sum = 0;
  for (const Shard& s : shards_) sum += s.below[bucket].load(std::memory_order_relaxed);
  return sum;
}
