// CHipsReplyMemory: the verdicts that decided earlier events, kept per subject process, so that
// a later event of the same process and monitor group is answered without the rules or the user.
// The decision records into it, the reply-memory rule handler asks it, a process exit drops the
// process's entries.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "foundation/sync/lock.h"

class HipsRule;
class ObjectInfo;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;

// One remembered verdict.
struct ReplyMemoryEntry {
  char16_t group[260];                // the matched item's group name, at most 259 characters
  std::array<std::uint8_t, 16> digest;  // MD5 of the event's object file, or zeros
  std::int32_t digest_kind;           // the event type's code, or 6 without a known digest
  std::int64_t time;                  // seconds since 1970 when recorded
  std::int32_t answer;                // the verdict recorded
  std::uint32_t reuse_count;          // answers FindAnswer gave from this entry
};

// Digest kind of an entry whose event had no object or no known digest.
constexpr std::int32_t kReplyDigestNone = 6;
// Reuses of one entry after which the group's oldest entry answers whatever the object.
constexpr std::uint32_t kReplyRepeatThreshold = 5;
// Entries kept per process; recording one more drops the oldest.
constexpr std::size_t kReplyEntriesPerProcess = 512;

// The subject process id and the digest-kind code of an event type: false for type 4 and any
// type the memory does not keep (or a missing record).
bool ReplyMemorySubject(const HipsEvent* event, std::uint32_t* pid, std::int32_t* digest_kind);

class CHipsReplyMemory {
 public:
  CHipsReplyMemory() = default;
  ~CHipsReplyMemory();
  CHipsReplyMemory(const CHipsReplyMemory&) = delete;
  CHipsReplyMemory& operator=(const CHipsReplyMemory&) = delete;

  // Empties every list without the locks: Init calls it before any event thread runs.
  void Start();
  // Empties every list under the locks (UnInit).
  void Stop();
  // Appends an entry for the event's subject process: 1, or 0 for an event type that is not
  // kept. The object's digest is computed (and cached in its record) before any lock is taken.
  int Record(MatchContext* match, HipsEvent* event, MonitorItem* item, int answer);
  // 1 with the remembered answer in `*verdict` when an entry of the process and the item's group
  // answers (CountRepeat, then FindAnswer), else 0. Entries past the lifetime of the rule's
  // policy are dropped on the way.
  int Lookup(HipsRule* rule, HipsEvent* event, int* verdict, MonitorItem* item, MatchContext* match);
  // The first live entry of the group answers once some entry of it has answered five times,
  // unless the item's id lies in the rule's "NoSMatch" ranges.
  int CountRepeat(HipsRule* rule, std::uint32_t pid, const MonitorItem& item, int* verdict);
  // The first live entry with the same group, digest kind and digest answers; its reuse count
  // goes up. `digest_kind` is the event type's code.
  int FindAnswer(HipsRule* rule, std::uint32_t pid, const MonitorItem& item, std::int32_t digest_kind,
                 ObjectInfo* object, int* verdict);
  // Drops the process's list: 1.
  int RemoveProcess(std::uint32_t pid);

 private:
  using EntryList = std::deque<ReplyMemoryEntry>;
  // The lists are split by process id over shards of their own lock: every operation but Start
  // and Stop touches a single process's list, so decisions of different processes do not wait
  // for each other.
  struct Shard {
    CLock lock;
    std::unordered_map<std::uint32_t, EntryList> lists;
  };
  static constexpr std::size_t kShards = 16;
  Shard& ShardOf(std::uint32_t pid) { return shards_[pid % kShards]; }

  Shard shards_[kShards];
};
