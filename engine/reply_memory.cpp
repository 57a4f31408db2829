// The reply memory: recording, the two-step lookup and the per-process lists.
#include "engine/reply_memory.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "platform/win/clock.h"
#include "policy/filter_list.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"

namespace {

// One less than the entry's 260 units, so a terminating NUL fits; longer names that agree in their
// first 259 units count as one group.
constexpr std::size_t kGroupChars = 259;
constexpr char16_t kNoRepeatList[] = u"NoSMatch";

// The group as an entry keeps it.
std::u16string_view KeptGroup(const std::u16string& group) { return std::u16string_view(group).substr(0, kGroupChars); }

// The unit at the group's length is tested first: for "process" against a kept "process
// protection", unit 7 is a space, so the longer name is rejected before the compare.
bool SameGroup(const ReplyMemoryEntry& entry, std::u16string_view group) {
  // The entry's text is NUL-terminated within its 260 units; `group` holds at most 259.
  return entry.group[group.size()] == 0 && std::char_traits<char16_t>::compare(entry.group, group.data(), group.size()) == 0;
}

// An entry is live while its time plus the lifetime is not earlier than now.
bool Live(const ReplyMemoryEntry& entry, std::int64_t lifetime, std::int64_t now) { return entry.time + lifetime >= now; }

// A rule without a policy gives lifetime 0: an entry then answers only within the second of its
// recording.
std::int64_t LifetimeOf(const HipsRule* rule) {
  return rule->policy != nullptr ? static_cast<std::int64_t>(rule->policy->userBehaviourLifetime) : 0;
}

// Both ends of a range count, and without ranges no id is excluded.
bool InNoRepeatRanges(const HipsRule* rule, std::uint32_t id) {
  const FilterList* list = rule->GetFilterList(kNoRepeatList);
  const MidRangeList* ranges = list != nullptr ? list->As<MidRangeList>() : nullptr;
  if (ranges == nullptr) return false;
  return std::any_of(ranges->ranges.begin(), ranges->ranges.end(),
                     [id](const IdRange& r) { return r.low <= id && id <= r.high; });
}

ObjectInfo* EventObject(MatchContext* match) {
  return match != nullptr && match->objects != nullptr ? match->objects->objects[0] : nullptr;
}

// The digest kind and digest that an event's object gives: its type's code and MD5 when the
// digest is known (computing it on first use), else kind 6 and zeros.
void ObjectDigest(ObjectInfo* object, std::int32_t type_code, std::int32_t* kind, std::array<std::uint8_t, 16>* digest) {
  *kind = kReplyDigestNone;
  digest->fill(0);
  if (object == nullptr) return;
  // GetMD5 has to run before the flag is tested, because a digest computed on first use is not
  // marked as known until then.
  const std::array<std::uint8_t, 16>& md5 = object->GetMD5();
  if ((object->flags & object_flags::kMd5Known) == 0) return;
  *kind = type_code;
  *digest = md5;
}

}  // namespace

// The type decides which struct the record is cast to, so the two must agree.
bool ReplyMemorySubject(const HipsEvent* event, std::uint32_t* pid, std::int32_t* digest_kind) {
  if (event == nullptr || event->record == nullptr) return false;
  switch (event->type) {
    case kEventProcess:
      *pid = static_cast<const DriverEventType0*>(event->record)->process_id;
      *digest_kind = 2;
      return true;
    case kEventKernelKind1:
      *pid = static_cast<const DriverEventType1*>(event->record)->target_process_id;
      *digest_kind = 3;
      return true;
    case kEventRegistry:
      *pid = static_cast<const DriverEventType2*>(event->record)->process_id;
      *digest_kind = 0;
      return true;
    case kEventFile:
      *pid = static_cast<const DriverEventType3*>(event->record)->process_id;
      *digest_kind = 4;
      return true;
    case kEventProcessAccess:
      *pid = static_cast<const DriverEventType5*>(event->record)->process_id;
      *digest_kind = 5;
      return true;
    default:
      return false;
  }
}

CHipsReplyMemory::~CHipsReplyMemory() { Stop(); }

void CHipsReplyMemory::Start() {
  for (Shard& shard : shards_) shard.lists.clear();
}

void CHipsReplyMemory::Stop() {
  for (Shard& shard : shards_) {
    CAutoLock hold(shard.lock);
    shard.lists.clear();
  }
}

int CHipsReplyMemory::Record(MatchContext* match, HipsEvent* event, MonitorItem* item, int answer) {
  std::uint32_t pid = 0;
  std::int32_t type_code = 0;
  if (item == nullptr || !ReplyMemorySubject(event, &pid, &type_code)) return 0;
  // Zeroing the entry supplies the NUL after the copied name, which SameGroup relies on.
  ReplyMemoryEntry entry{};
  const std::u16string_view group = KeptGroup(item->group);
  std::copy(group.begin(), group.end(), entry.group);
  ObjectDigest(EventObject(match), type_code, &entry.digest_kind, &entry.digest);
  entry.time = win::_time64(nullptr);
  entry.answer = answer;
  entry.reuse_count = 0;

  Shard& shard = ShardOf(pid);
  CAutoLock hold(shard.lock);
  EntryList& list = shard.lists[pid];
  // Recording order is kept and equal entries are not merged, so lookups meet the older first; the
  // 513th entry pushes out the front one.
  list.push_back(entry);
  if (list.size() > kReplyEntriesPerProcess) list.pop_front();
  return 1;
}

int CHipsReplyMemory::Lookup(HipsRule* rule, HipsEvent* event, int* verdict, MonitorItem* item, MatchContext* match) {
  std::uint32_t pid = 0;
  std::int32_t type_code = 0;
  if (rule == nullptr || item == nullptr || verdict == nullptr || !ReplyMemorySubject(event, &pid, &type_code)) {
    return 0;
  }
  // The repeat rule goes first and so outranks an exact digest match: if the group's oldest entry
  // says 1 after five reuses, an object with its own newer entry saying 0 still gets 1.
  if (CountRepeat(rule, pid, *item, verdict) != 0) return 1;
  return FindAnswer(rule, pid, *item, type_code, EventObject(match), verdict);
}

int CHipsReplyMemory::CountRepeat(HipsRule* rule, std::uint32_t pid, const MonitorItem& item, int* verdict) {
  const std::u16string_view group = KeptGroup(item.group);
  const std::int64_t lifetime = LifetimeOf(rule);
  const std::int64_t now = win::_time64(nullptr);
  Shard& shard = ShardOf(pid);
  CAutoLock hold(shard.lock);
  EntryList& list = shard.lists[pid];
  for (auto it = list.begin(); it != list.end();) {
    // Reuse does not renew the time: with lifetime 30, an entry recorded at 1000 last answers at
    // 1030 and is erased at 1031.
    if (!Live(*it, lifetime, now)) {
      it = list.erase(it);
      continue;
    }
    if (!SameGroup(*it, group)) {
      ++it;
      continue;
    }
    // The group's oldest live entry is the candidate.
    if (InNoRepeatRanges(rule, static_cast<std::uint32_t>(item.id))) return 0;
    // Only the oldest live entry's count is weighed: at 4 the search ends here, even if a newer
    // entry of the group has 5.
    if (it->reuse_count < kReplyRepeatThreshold) return 0;
    *verdict = it->answer;
    return 1;
  }
  return 0;
}

int CHipsReplyMemory::FindAnswer(HipsRule* rule, std::uint32_t pid, const MonitorItem& item, std::int32_t digest_kind,
                                 ObjectInfo* object, int* verdict) {
  // Hashing a file can take long: it is done before the lock, so that other deciding threads
  // of the shard do not wait for it.
  std::int32_t wanted_kind = kReplyDigestNone;
  std::array<std::uint8_t, 16> wanted{};
  ObjectDigest(object, digest_kind, &wanted_kind, &wanted);
  const std::u16string_view group = KeptGroup(item.group);
  const std::int64_t lifetime = LifetimeOf(rule);
  const std::int64_t now = win::_time64(nullptr);
  // CountRepeat has released the lock, so the list is fetched again; another thread may have
  // erased it meanwhile.
  Shard& shard = ShardOf(pid);
  CAutoLock hold(shard.lock);
  EntryList& list = shard.lists[pid];
  for (auto it = list.begin(); it != list.end();) {
    if (!Live(*it, lifetime, now)) {
      it = list.erase(it);
      continue;
    }
    // Without a known digest both sides hold kind 6 and zeros, so such entries match across event
    // types; with one, the kinds must agree too.
    if (it->digest_kind == wanted_kind && it->digest == wanted && SameGroup(*it, group)) {
      *verdict = it->answer;
      // CountRepeat compares this count with the threshold: after the fifth answer here, the
      // group's oldest entry can answer for other objects.
      ++it->reuse_count;
      return 1;
    }
    ++it;
  }
  return 0;
}

// A new process given the same id must not inherit answers; an id without a list also gives 1.
int CHipsReplyMemory::RemoveProcess(std::uint32_t pid) {
  Shard& shard = ShardOf(pid);
  CAutoLock hold(shard.lock);
  shard.lists.erase(pid);
  return 1;
}
