// The engine's rule list (engine rules in load order, indexed by event class and access-mask bit
// so that a decision visits only the rules that can match), the bound-rule map, the read section
// through which decisions see both, and the id-range tests of policy binding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/engine_rule.h"

class HipsRule;
struct IdRange;

// A decision's read of the rule list and the bound-rule copies, without touching a shared
// cache line: the thread announces in its own slot the epoch at which it reads, and nothing
// retired since that epoch is freed until it leaves. Writers keep the rule lock for their own
// exclusion; what they replace they retire rather than free, and reclaim it later, once no slot
// shows an older epoch (OldestReaderEpoch). A thread that finds no free slot (more than 256
// readers at once) holds the rule lock shared instead, so reclaiming is done only with the rule
// lock held exclusively. Sections nest on a thread.
class RuleReadSection {
 public:
  explicit RuleReadSection(std::shared_mutex& rule_lock);
  ~RuleReadSection();
  RuleReadSection(const RuleReadSection&) = delete;
  RuleReadSection& operator=(const RuleReadSection&) = delete;

 private:
  std::shared_mutex* held_shared_ = nullptr;
  bool announced_ = false;
};

// The epoch that a view or copy replaced now carries: readers that announce it or a later one
// can no longer reach the replaced object.
std::uint64_t RetireEpoch();
// The oldest epoch a reader has announced and not yet left (UINT64_MAX when none reads): what was
// retired at that epoch or before can be freed.
std::uint64_t OldestReaderEpoch();

// The lookups that decisions make, frozen when published: rules by class and mask bit, and by
// id, each in list order.
struct RuleIndex {
  struct ClassIndex {
    std::int32_t type = 0;
    std::array<std::vector<EngineRule*>, 32> by_bit;
  };
  std::vector<ClassIndex> classes;
  std::unordered_map<std::int32_t, std::vector<EngineRule*>> by_id;

  // The rules that can match an event of `event_class` whose mask has bit `bit` (0 to 31): item
  // type equal to the class, operatorType 0 and the bit in the item's operation mask. Null when
  // there are none.
  const std::vector<EngineRule*>* Candidates(std::int32_t event_class, unsigned bit) const;
  // The first rule of the id, or null.
  EngineRule* FirstWithId(std::int32_t id) const;
  void Add(EngineRule* rule);
};

// Engine rules in load order. Appending, publishing and clearing need the rule lock
// exclusively; the writer-side reads at least shared. Decisions read the published view inside
// a RuleReadSection. Rules keep their addresses while listed, and a cleared rule lives on until
// no decision can still be reading it.
class RuleList {
 public:
  using Storage = std::vector<std::unique_ptr<EngineRule>>;

  RuleList() = default;
  ~RuleList();
  RuleList(const RuleList&) = delete;
  RuleList& operator=(const RuleList&) = delete;

  Storage::iterator begin() { return rules_.begin(); }
  Storage::iterator end() { return rules_.end(); }
  Storage::const_iterator begin() const { return rules_.begin(); }
  Storage::const_iterator end() const { return rules_.end(); }
  std::size_t size() const { return rules_.size(); }
  bool empty() const { return rules_.empty(); }
  EngineRule* operator[](std::size_t i) const { return rules_[i].get(); }

  // Folds the rule's patterns, appends and indexes it. Returns the listed rule. Decisions see
  // it once Publish runs.
  EngineRule* Append(std::unique_ptr<EngineRule> rule);
  // Publishes the current index for decisions, retiring the one they read so far.
  void Publish();
  // Empties the list and publishes the empty index; the rules are retired, not freed.
  void clear();
  // Frees what was retired and can no longer be read (rule lock held exclusively).
  void Reclaim();
  std::size_t retired_count() const { return retired_rules_.size() + retired_views_.size(); }

  // The published index (null before the first Publish), inside a RuleReadSection.
  const RuleIndex* view() const { return view_.load(std::memory_order_acquire); }

  // Writer-side lookups on the current index.
  EngineRule* FirstWithId(std::int32_t id) const { return index_.FirstWithId(id); }
  const std::vector<EngineRule*>& WithId(std::int32_t id) const;
  const std::vector<EngineRule*>* Candidates(std::int32_t event_class, unsigned bit) const {
    return index_.Candidates(event_class, bit);
  }

 private:
  Storage rules_;
  RuleIndex index_;
  std::atomic<const RuleIndex*> view_{nullptr};
  std::vector<std::pair<std::uint64_t, std::unique_ptr<EngineRule>>> retired_rules_;
  std::vector<std::pair<std::uint64_t, std::unique_ptr<const RuleIndex>>> retired_views_;
};

// The bound-rule map: monitor-item id to the policy rules bound to it, in binding order. Every
// operation needs the registry lock. Entries are never removed (clear() empties them), because
// engine rules point at the entry of their id; the copies published for deciding threads are
// retired when replaced and freed by Reclaim once no decision can still be reading them.
class BindingMap {
 public:
  BindingMap() = default;
  ~BindingMap();
  BindingMap(const BindingMap&) = delete;
  BindingMap& operator=(const BindingMap&) = delete;

  // The entry of `id`, created empty when `create` is set; null when there is none.
  BindingEntry* Entry(std::int32_t id, bool create);
  // The rules bound to `id` (empty when none).
  std::vector<HipsRule*> RulesOf(std::int32_t id) const;
  // Publishes the entry's current rules for the deciding threads.
  void Publish(BindingEntry* entry);
  // Empties every entry and publishes the empty lists.
  void clear();
  // True when no id has a bound rule.
  bool empty() const;
  // Frees the retired copies that no decision can still read (rule lock held exclusively).
  void Reclaim();
  std::size_t retired_count() const { return retired_.size(); }

 private:
  std::map<std::int32_t, std::unique_ptr<BindingEntry>> entries_;
  std::vector<std::pair<std::uint64_t, std::unique_ptr<const BoundRuleSnapshot>>> retired_;
};

// Binding changes not yet published. A policy change binds (or unbinds) all its rules first and
// then publishes each changed entry once: publishing the whole list at every binding made memory
// and time grow with the square of the rules bound to one item. Written under the registry lock.
struct PendingBindings {
  std::vector<BindingEntry*> changed;  // each entry once (its `changed` flag set)
  std::unordered_map<BindingEntry*, std::unordered_set<const HipsRule*>> removed;
  std::vector<EngineRule*> activated;  // a monitoring rule was bound: removed -> active
  std::vector<EngineRule*> unbound;    // checked at the end: no monitoring rule left -> removed
  bool empty() const { return changed.empty() && activated.empty() && unbound.empty(); }
};

// The hit counters: monitor-item id to the number of events that matched its engine rule. Entries
// are made, and counts cleared, under the engine's hit-counter lock; counting itself is atomic
// and sharded by thread, so a decision counts through the pointer that its engine rule keeps,
// without the lock and without a cache line that every deciding core writes. clear() sets every
// count to 0 and keeps the entries those pointers name.
class HitCounterMap {
 public:
  ShardedCounter& operator[](std::int32_t id) { return counts_[id]; }
  // 1 when the id has counted a hit since the last clear, else 0.
  std::size_t count(std::int32_t id) const;
  void clear();

 private:
  std::map<std::int32_t, ShardedCounter> counts_;
};

// 1 when `value` lies in one of the rule's `excludeMid` ranges ({0, 0} holds every id), else 0.
int InIdRanges(std::uint32_t value, const HipsRule* rule);
// The first of `ranges` that holds `value` ({0, 0} holds every id; otherwise low <= value <=
// high), or null.
const IdRange* FirstRangeHolding(const std::vector<IdRange>& ranges, std::uint32_t value);

// Bounds of building the engine rules; a default per defined time-out, so tests can shrink them.
struct RuleListSettings {
  // Attempts to impersonate the interactive user for the startup folders, and the pause after a
  // failed attempt.
  std::uint32_t startup_folder_attempts = 3;
  std::uint32_t startup_folder_retry_ms = 100;
};

// Texts that a rule's patterns may name, replaced when the engine rules are built.
struct RulePathMacros {
  std::u16string product_dir;    // "{PRODUCTDIR}": parent of the program folder
  std::u16string module_dir;     // "{MODULEDIR}": the program folder, no trailing backslash
  std::u16string startup;        // "{STARTUP}": empty when it could not be obtained
  std::u16string startup_common;  // "{STARTUP_COMMON}"
};

// Rewrites one pattern as the engine rule's copy keeps it: environment variables expanded, then
// the four macros replaced (an empty macro value is not substituted), each step cut to 258
// characters (the startup folders' step to 259).
std::u16string ExpandRulePattern(const std::u16string& pattern, const RulePathMacros& macros);
