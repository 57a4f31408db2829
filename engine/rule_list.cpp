// The engine rule list and policy binding: building the engine rules from the monitor items,
// activating and deactivating policies and groups, binding their rules to engine rules in
// priority order, and the kernel monitoring switch that follows the active engine rules.
#include "engine/rule_list.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <shared_mutex>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "foundation/text/ascii_case.h"
#include "foundation/sys/process_hlp.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/libs/tessel/pattern_string.h"
#include "platform/win/environment.h"
#include "platform/win/known_folders.h"
#include "platform/win/threads.h"
#include "policy/hips_policy.h"
#include "policy/hips_policy_config.h"

namespace {

// The reply-memory handler's actionId: the last rule bound with it is the one whose answers the
// decision caches remember.
constexpr char16_t kReplyMemoryActionId[] = u"{71CBDEEE-B545-4A5A-90F9-F79459613931}";
constexpr char16_t kFirewallGroup[] = u"proc hips firewall";

// Pattern buffers of the engine rule: 259 units (258 characters), 260 for the startup folders.
constexpr std::size_t kPatternBuffer = 259;
constexpr std::size_t kStartupPatternBuffer = 260;

std::uint32_t LiteralPrefix(const std::u16string& pattern) {
  std::uint32_t n = 0;
  while (n < pattern.size() && pattern[n] != u'*' && pattern[n] != u'?' && pattern[n] != u'|') ++n;
  return n;
}

std::u16string WithoutTrailingBackslash(std::u16string folder) {
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return folder;
}

RulePathMacros MacrosOfThisMachine(const RuleListSettings& settings) {
  RulePathMacros m;
  m.module_dir = WithoutTrailingBackslash(fshelper::PathHelper::GetAppFolder());
  const std::size_t slash = m.module_dir.find_last_of(u'\\');
  if (slash != std::u16string::npos) m.product_dir = m.module_dir.substr(0, slash);
  // The startup folders belong to the interactive user: they are read while impersonating that
  // user, which may not be possible yet early in a boot, hence the retries.
  for (std::uint32_t attempt = 0; attempt < settings.startup_folder_attempts; ++attempt) {
    if (ImpersonateExplorerUser()) {
      char16_t folder[win::MAX_PATH] = {};
      if (win::SHGetSpecialFolderPathW(nullptr, folder, win::CSIDL_STARTUP, win::FALSE)) {
        m.startup = folder;
      }
      folder[0] = 0;
      if (win::SHGetSpecialFolderPathW(nullptr, folder, win::CSIDL_COMMON_STARTUP, win::FALSE)) {
        m.startup_common = folder;
      }
      RevertToSelf();
      break;
    }
    win::Sleep(settings.startup_folder_retry_ms);
  }
  return m;
}

// Inserts `rule` before the first bound rule whose policy's priority is greater (priorities
// compared as unsigned numbers, so -1 sorts last); rules of equal priority keep their binding
// order. Rules without a policy go to the end and are passed over when the place is sought.
void InsertByPriority(std::vector<BoundRule>& list, const BoundRule& bound) {
  if (bound.rule->policy == nullptr) {
    list.push_back(bound);
    return;
  }
  const std::uint32_t priority = static_cast<std::uint32_t>(bound.rule->policy->priority);
  // The rules with a policy stay in priority order, so when the last of them is not greater the
  // place is the end: a policy's rules of one priority bind in constant time each.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->rule->policy == nullptr) continue;
    if (static_cast<std::uint32_t>(it->rule->policy->priority) <= priority) {
      list.push_back(bound);
      return;
    }
    break;
  }
  auto at = std::find_if(list.begin(), list.end(), [priority](const BoundRule& b) {
    return b.rule->policy != nullptr && static_cast<std::uint32_t>(b.rule->policy->priority) > priority;
  });
  list.insert(at, bound);
}

}  // namespace

// ---- Read sections ----

namespace {

// One reader slot per thread, each on its own cache line: a reader writes only its own slot, so
// decisions on many threads never contend on a shared line.
constexpr int kReaderSlots = 256;
struct alignas(64) ReaderSlot {
  std::atomic<std::uint64_t> epoch{0};  // 0: not reading
  std::atomic<bool> owned{false};
};
ReaderSlot g_reader_slots[kReaderSlots];
// Epochs start at 1, so that 0 can mark a slot that is not reading.
std::atomic<std::uint64_t> g_epoch{1};

struct ThreadReader {
  ReaderSlot* slot = nullptr;
  bool searched = false;
  int depth = 0;
  ~ThreadReader() {
    if (slot != nullptr) {
      slot->epoch.store(0, std::memory_order_release);
      slot->owned.store(false, std::memory_order_release);
    }
  }
};
thread_local ThreadReader t_reader;

ReaderSlot* ThreadSlot() {
  if (t_reader.slot == nullptr && !t_reader.searched) {
    t_reader.searched = true;
    for (ReaderSlot& s : g_reader_slots) {
      bool free = false;
      if (s.owned.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
        t_reader.slot = &s;
        break;
      }
    }
  }
  return t_reader.slot;
}

}  // namespace

RuleReadSection::RuleReadSection(std::shared_mutex& rule_lock) {
  // Only the outermost section of a thread announces (or locks): taking the shared lock again
  // on the same thread could wait behind a writer that waits for this thread.
  if (t_reader.depth++ != 0) return;
  ReaderSlot* slot = ThreadSlot();
  if (slot == nullptr) {
    rule_lock.lock_shared();
    held_shared_ = &rule_lock;
    return;
  }
  announced_ = true;
  slot->epoch.store(g_epoch.load(std::memory_order_acquire), std::memory_order_relaxed);
  // The announcement is visible before anything published is read: a writer that scans the
  // slots afterwards sees it, or this reader sees what the writer published first.
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

RuleReadSection::~RuleReadSection() {
  --t_reader.depth;
  if (held_shared_ != nullptr) {
    held_shared_->unlock_shared();
  } else if (announced_) {
    t_reader.slot->epoch.store(0, std::memory_order_release);
  }
}

std::uint64_t RetireEpoch() { return g_epoch.fetch_add(1, std::memory_order_seq_cst) + 1; }

std::uint64_t OldestReaderEpoch() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::uint64_t oldest = UINT64_MAX;
  for (const ReaderSlot& s : g_reader_slots) {
    const std::uint64_t announced = s.epoch.load(std::memory_order_acquire);
    if (announced != 0 && announced < oldest) oldest = announced;
  }
  return oldest;
}

namespace {

// Frees what was retired at an epoch that every current reader has reached.
template <class Retired>
void ReclaimQuiet(std::vector<Retired>& retired) {
  if (retired.empty()) return;
  const std::uint64_t oldest = OldestReaderEpoch();
  retired.erase(std::remove_if(retired.begin(), retired.end(), [oldest](const Retired& r) { return r.first <= oldest; }),
                retired.end());
}

}  // namespace

// ---- RuleIndex ----

const std::vector<EngineRule*>* RuleIndex::Candidates(std::int32_t event_class, unsigned bit) const {
  if (bit >= 32) return nullptr;
  for (const ClassIndex& c : classes) {
    if (c.type == event_class) return c.by_bit[bit].empty() ? nullptr : &c.by_bit[bit];
  }
  return nullptr;
}

EngineRule* RuleIndex::FirstWithId(std::int32_t id) const {
  auto it = by_id.find(id);
  return it == by_id.end() ? nullptr : it->second.front();
}

void RuleIndex::Add(EngineRule* r) {
  by_id[r->id].push_back(r);
  // An item with a non-zero operatorType is matched only by an id named in the request, so it
  // never enters the pattern index.
  if (r->item.operatorType != 0 || r->item.operation == 0) return;
  auto cls = std::find_if(classes.begin(), classes.end(), [r](const ClassIndex& c) { return c.type == r->item.type; });
  if (cls == classes.end()) {
    classes.emplace_back();
    classes.back().type = r->item.type;
    cls = classes.end() - 1;
  }
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (r->item.operation & (1u << bit)) cls->by_bit[bit].push_back(r);
  }
}

// ---- RuleList ----

RuleList::~RuleList() { delete view_.load(); }

EngineRule* RuleList::Append(std::unique_ptr<EngineRule> rule) {
  rule->operator_upper = KVStringUtils::AsciiUpper(rule->item.operator_);
  rule->subject1_upper = KVStringUtils::AsciiUpper(rule->item.subject1);
  rule->subject2_upper = KVStringUtils::AsciiUpper(rule->item.subject2);
  rule->operator_prefix = LiteralPrefix(rule->operator_upper);
  rule->subject1_prefix = LiteralPrefix(rule->subject1_upper);
  rule->subject2_prefix = LiteralPrefix(rule->subject2_upper);
  EngineRule* r = rule.get();
  rules_.push_back(std::move(rule));
  index_.Add(r);
  return r;
}

void RuleList::Publish() {
  const RuleIndex* old = view_.exchange(new RuleIndex(index_), std::memory_order_seq_cst);
  if (old != nullptr) retired_views_.emplace_back(RetireEpoch(), old);
}

void RuleList::clear() {
  index_ = RuleIndex();
  Publish();
  const std::uint64_t epoch = RetireEpoch();
  for (auto& rule : rules_) retired_rules_.emplace_back(epoch, std::move(rule));
  rules_.clear();
}

void RuleList::Reclaim() {
  ReclaimQuiet(retired_views_);
  ReclaimQuiet(retired_rules_);
}

const std::vector<EngineRule*>& RuleList::WithId(std::int32_t id) const {
  static const std::vector<EngineRule*> kNone;
  auto it = index_.by_id.find(id);
  return it == index_.by_id.end() ? kNone : it->second;
}

// ---- BindingMap ----

BindingMap::~BindingMap() {
  for (auto& [id, entry] : entries_) delete entry->published.load();
}

BindingEntry* BindingMap::Entry(std::int32_t id, bool create) {
  auto it = entries_.find(id);
  if (it != entries_.end()) return it->second.get();
  if (!create) return nullptr;
  return entries_.emplace(id, std::make_unique<BindingEntry>()).first->second.get();
}

std::vector<HipsRule*> BindingMap::RulesOf(std::int32_t id) const {
  std::vector<HipsRule*> out;
  auto it = entries_.find(id);
  if (it != entries_.end()) {
    for (const BoundRule& b : it->second->rules) out.push_back(b.rule);
  }
  return out;
}

void BindingMap::Publish(BindingEntry* entry) {
  const BoundRuleSnapshot* next = entry->rules.empty() ? nullptr : new BoundRuleSnapshot{entry->rules};
  const BoundRuleSnapshot* old = entry->published.exchange(next, std::memory_order_seq_cst);
  if (old) retired_.emplace_back(RetireEpoch(), old);
}

void BindingMap::clear() {
  for (auto& [id, entry] : entries_) {
    entry->rules.clear();
    Publish(entry.get());
  }
}

bool BindingMap::empty() const {
  return std::all_of(entries_.begin(), entries_.end(), [](const auto& e) { return e.second->rules.empty(); });
}

void BindingMap::Reclaim() { ReclaimQuiet(retired_); }

// ---- HitCounterMap ----

std::size_t HitCounterMap::count(std::int32_t id) const {
  auto it = counts_.find(id);
  return it != counts_.end() && it->second.Load() != 0 ? 1 : 0;
}

void HitCounterMap::clear() {
  for (auto& [id, count] : counts_) count.Reset();
}

// ---- Id ranges ----

const IdRange* FirstRangeHolding(const std::vector<IdRange>& ranges, std::uint32_t value) {
  for (const IdRange& r : ranges) {
    if ((r.low == 0 && r.high == 0) || (r.low <= value && value <= r.high)) return &r;
  }
  return nullptr;
}

int InIdRanges(std::uint32_t value, const HipsRule* rule) {
  return rule != nullptr && FirstRangeHolding(rule->excludeMid, value) != nullptr ? 1 : 0;
}

namespace {

// Calls `fn` with every engine rule of `list` whose id the policy rule's mid ranges hold and its
// excludeMid ranges do not, in list order.
template <class Fn>
void ForEachEngineRuleOf(RuleList& list, const HipsRule* rule, Fn fn) {
  const std::vector<IdRange> mid = rule->mid;
  for (const auto& engine_rule : list) {
    const std::uint32_t id = static_cast<std::uint32_t>(engine_rule->id);
    if (FirstRangeHolding(mid, id) != nullptr && InIdRanges(id, rule) == 0) fn(engine_rule.get());
  }
}

}  // namespace

// ---- Pattern expansion ----

std::u16string ExpandRulePattern(const std::u16string& pattern, const RulePathMacros& macros) {
  // Cut, not dropped, when the expansion does not fit the pattern's buffer.
  std::u16string text = win::ExpandEnvironmentText(pattern);
  if (text.size() > kPatternBuffer - 1) text.resize(kPatternBuffer - 1);
  struct Step {
    const char16_t* placeholder;
    const std::u16string& value;
    std::size_t buffer;
  } steps[] = {
      {u"{PRODUCTDIR}", macros.product_dir, kPatternBuffer},
      {u"{MODULEDIR}", macros.module_dir, kPatternBuffer},
      {u"{STARTUP}", macros.startup, kStartupPatternBuffer},
      {u"{STARTUP_COMMON}", macros.startup_common, kStartupPatternBuffer},
  };
  char16_t buffer[kStartupPatternBuffer];
  for (const Step& s : steps) {
    if (s.value.empty()) continue;
    // A result that does not fit comes back cut to the buffer (FALSE), which is kept.
    utils::ExpandPatternStringW(text.c_str(), buffer, static_cast<win::DWORD>(s.buffer), s.placeholder,
                                s.value.c_str());
    text = buffer;
  }
  return text;
}

// ---- CBulwark: building the engine rules ----

void CBulwark::ExpandRulePaths(int system, std::vector<MonitorItem> items) {
  const RulePathMacros macros = MacrosOfThisMachine(rule_list_settings_);
  CAutoLock registry(registry_lock_);
  std::unique_lock<std::shared_mutex> rules(rule_lock_);
  for (MonitorItem& item : items) {
    auto rule = std::make_unique<EngineRule>();
    rule->id = item.id;
    rule->state.store(system == 1 ? kEngineRuleActive : kEngineRuleRemoved);
    rule->system = system;
    rule->item = std::move(item);
    rule->item.operator_ = ExpandRulePattern(rule->item.operator_, macros);
    rule->item.subject1 = ExpandRulePattern(rule->item.subject1, macros);
    rule->item.subject2 = ExpandRulePattern(rule->item.subject2, macros);
    EngineRule* listed = rule_list_.Append(std::move(rule));
    // Rules of the id that were bound before this engine rule existed apply to it as well.
    listed->binding.store(bound_rules_.Entry(listed->id, true), std::memory_order_release);
    CAutoLock hits(hit_lock_);
    listed->hits = &hit_counters_[listed->id];
  }
  rule_list_.Publish();
  rule_list_.Reclaim();
  bound_rules_.Reclaim();
}

// ---- CBulwark: policies and groups ----

int CBulwark::ActivatePolicy(HipsPolicy* policy) {
  if (policy == nullptr) return 0;
  {
    CAutoLock registry(registry_lock_);
    const std::u16string id = policy->GetId();
    for (HipsPolicy* active : active_policies_) {
      if (active->GetId() == id) return 0;
    }
    active_policies_.push_back(policy);
    BeginBindingBatch();
    for (HipsRule* rule : policy->CopyRules()) {
      if (rule->actionId == kReplyMemoryActionId) remembered_reply_rule_ = rule;
      BindRule(rule);
    }
    EndBindingBatch();
    UpdateMonitorSwitch();
  }
  ReclaimBindingCopies();
  return 1;
}

void CBulwark::DeactivatePolicy(const std::u16string& policy_id) {
  {
    CAutoLock registry(registry_lock_);
    auto it = std::find_if(active_policies_.begin(), active_policies_.end(),
                           [&](HipsPolicy* p) { return p->GetId() == policy_id; });
    if (it == active_policies_.end()) return;
    HipsPolicy* policy = *it;
    active_policies_.erase(it);
    BeginBindingBatch();
    for (HipsRule* rule : policy->CopyRules()) UnbindRule(rule);
    EndBindingBatch();
  }
  ReclaimBindingCopies();
}

int CBulwark::EnablePolicyGroup(const std::u16string& group_name) {
  std::list<HipsPolicy*> policies;
  CHipsPolicyConfig::Instance()->GetGroupPolicies(group_name, &policies);
  for (HipsPolicy* policy : policies) ActivatePolicy(policy);
  if (KVStringUtils::AsciiEqualNoCase(group_name, kFirewallGroup)) firewall_group_enabled_ = 1;
  return 0;
}

void CBulwark::DisablePolicyGroup(const std::u16string& group_name) {
  std::list<HipsPolicy*> policies;
  CHipsPolicyConfig::Instance()->GetGroupPolicies(group_name, &policies);
  for (HipsPolicy* policy : policies) DeactivatePolicy(policy->GetId());
  if (KVStringUtils::AsciiEqualNoCase(group_name, kFirewallGroup)) firewall_group_enabled_ = 0;
}

// ---- CBulwark: binding ----

void CBulwark::BindRule(HipsRule* rule) {
  if (rule == nullptr) return;
  // Registry lock first, then the rule lock shared: the engine's lock order. The registry lock
  // is re-entrant, so callers that hold it already (activation) take it again at no cost.
  CAutoLock registry(registry_lock_);
  std::shared_lock<std::shared_mutex> rules(rule_lock_);
  BeginBindingBatch();
  ForEachEngineRuleOf(rule_list_, rule, [&](EngineRule* engine_rule) { AddBinding(engine_rule, rule); });
  EndBindingBatch();
}

void CBulwark::UnbindRule(HipsRule* rule) {
  if (rule == nullptr) return;
  CAutoLock registry(registry_lock_);
  std::shared_lock<std::shared_mutex> rules(rule_lock_);
  BeginBindingBatch();
  ForEachEngineRuleOf(rule_list_, rule, [&](EngineRule* engine_rule) { RemoveBinding(engine_rule, rule); });
  EndBindingBatch();
}

void CBulwark::AddBinding(EngineRule* engine_rule, HipsRule* rule) {
  if (engine_rule == nullptr || rule == nullptr) return;
  CAutoLock registry(registry_lock_);
  BeginBindingBatch();
  // Removals wait for the end of their batch; one in the way of this insertion goes first.
  if (!pending_bindings_.removed.empty()) PublishPendingBindings();
  BindingEntry* entry = bound_rules_.Entry(engine_rule->id, true);
  InsertByPriority(entry->rules, BoundRule{rule, handlers_.SlotFor(rule->actionId)});
  if (!entry->changed) {
    entry->changed = true;
    pending_bindings_.changed.push_back(entry);
  }
  BindingEntry* none = nullptr;
  engine_rule->binding.compare_exchange_strong(none, entry, std::memory_order_acq_rel);
  if (rule->enableMonitorOnBinding == 1) pending_bindings_.activated.push_back(engine_rule);
  EndBindingBatch();
}

void CBulwark::RemoveBinding(EngineRule* engine_rule, HipsRule* rule) {
  if (engine_rule == nullptr) return;
  CAutoLock registry(registry_lock_);
  BeginBindingBatch();
  BindingEntry* entry = bound_rules_.Entry(engine_rule->id, false);
  if (entry != nullptr) {
    pending_bindings_.removed[entry].insert(rule);
    if (!entry->changed) {
      entry->changed = true;
      pending_bindings_.changed.push_back(entry);
    }
  }
  pending_bindings_.unbound.push_back(engine_rule);
  EndBindingBatch();
}

void CBulwark::BeginBindingBatch() {
  CAutoLock registry(registry_lock_);
  ++binding_batch_depth_;
}

void CBulwark::EndBindingBatch() {
  CAutoLock registry(registry_lock_);
  if (--binding_batch_depth_ == 0) PublishPendingBindings();
}

void CBulwark::PublishPendingBindings() {
  CAutoLock registry(registry_lock_);
  PendingBindings pending = std::move(pending_bindings_);
  pending_bindings_ = PendingBindings{};
  // Not a structured binding: the lambda captures the set, which clang 14 (the fuzz build's
  // compiler) cannot do with a binding.
  for (auto& removal : pending.removed) {
    const std::unordered_set<const HipsRule*>& rules = removal.second;
    std::erase_if(removal.first->rules, [&rules](const BoundRule& b) { return rules.count(b.rule) != 0; });
  }
  // The lists first, then the states: a decision that sees a rule turn active finds its rules.
  for (BindingEntry* entry : pending.changed) {
    bound_rules_.Publish(entry);
    entry->changed = false;
  }
  for (EngineRule* engine_rule : pending.activated) {
    std::int32_t removed = kEngineRuleRemoved;
    engine_rule->state.compare_exchange_strong(removed, kEngineRuleActive);
  }
  for (EngineRule* engine_rule : pending.unbound) {
    const BindingEntry* entry = bound_rules_.Entry(engine_rule->id, false);
    const bool monitored = entry != nullptr && std::any_of(entry->rules.begin(), entry->rules.end(), [](const BoundRule& b) {
                             return b.rule->enableMonitorOnBinding == 1;
                           });
    if (!monitored) {
      std::int32_t active = kEngineRuleActive;
      engine_rule->state.compare_exchange_strong(active, kEngineRuleRemoved);
    }
  }
}

void CBulwark::ReclaimBindingCopies() {
  CAutoLock registry(registry_lock_);
  if (bound_rules_.retired_count() == 0 && rule_list_.retired_count() == 0) return;
  // Never waits: a reader without a slot may hold the lock shared right now; the next call
  // reclaims what this one could not.
  if (rule_lock_.try_lock()) {
    bound_rules_.Reclaim();
    rule_list_.Reclaim();
    rule_lock_.unlock();
  }
}

// ---- CBulwark: monitoring switch ----

void CBulwark::UpdateMonitorSwitch() {
  if (!driver_ready_) return;
  bool app_rule_active = false;
  {
    std::shared_lock<std::shared_mutex> rules(rule_lock_);
    for (const auto& engine_rule : rule_list_) {
      if (engine_rule->state.load() == kEngineRuleActive && engine_rule->system == 0) {
        app_rule_active = true;
        break;
      }
    }
  }
  if (app_rule_active && monitoring_ == 0) {
    monitor_flags_[0] = monitor_flags_[1] = monitor_flags_[2] = 1;
    // Reached from the control interface's policy operations too, which may race with Stop.
    DriverMgrHold mgr(this);
    if (mgr) mgr->SetMonitorFlags(monitor_flags_, DriverStatusOut(driver_status_));
    monitoring_ = 1;
  } else if (!app_rule_active && monitoring_ == 1) {
    SetMonitorFlags(0);
    monitoring_ = 0;
  }
}

int CBulwark::SetMonitorFlags(std::uint32_t value) {
  DriverMgrHold mgr(this);
  if (!driver_ready_ || !mgr) return 0;
  monitor_flags_[0] = monitor_flags_[1] = monitor_flags_[2] = value;
  const win::HRESULT hr = mgr->SetMonitorFlags(monitor_flags_, DriverStatusOut(driver_status_));
  return win::SUCCEEDED(hr) && driver_status_ == 0 ? 1 : 0;
}
