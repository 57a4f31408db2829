// The cloud verdict of an event from a stored cloud answer: CCloudQueryContext (the engine's
// member that starts and stops the cloud clients and runs the queries of deciding threads) and
// the steps of one query — building it from the event's object records, reading the answer from
// the file result cache, and turning the answer into a verdict, a prompt or a tip.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "foundation/sync/lock.h"
#include "scan/cloud_cache_record.h"
#include "scan/cloud_database.h"
#include "scan/cloud_settings.h"

class CCloudManager;
struct HipsEvent;
struct MatchContext;

// Cloud status of a decision (EventObjectSet::cloud_status).
enum CloudStatus : std::uint32_t {
  kCloudAnswered = 2,  // answered from the cache
  kCloudStarted = 3,   // query started
  kCloudNotEnabled = 5,
  kCloudBackingOff = 6,
  kCloudNoAnswer = 8,
};

// CloudQuery::flags: the query was answered from the cache.
constexpr std::uint32_t kCloudQueryAnswered = 0x20000000;

class CCloudQueryContext {
 public:
  // Told of a sub-result whose level holds the bit it was registered under (2 or 4).
  using Callback = void (*)(CCloudQueryContext* context, const CloudSubResult& sub);

  // `manager` null: the process-wide manager (tests give their own).
  explicit CCloudQueryContext(CCloudManager* manager = nullptr) : manager_(manager) {}
  CCloudQueryContext(const CCloudQueryContext&) = delete;
  CCloudQueryContext& operator=(const CCloudQueryContext&) = delete;

  // The cloud's answer about the event: 1 when a stored answer decided it (the verdict
  // written), else 0. The object set's cloud status says how the query ended (CloudStatus).
  static int QueryEvent(int* verdict, MatchContext* match, CCloudQueryContext* context, std::int32_t monitor_item_id,
                        HipsEvent* event);

  // Gives the result caches their files, starts the manager with `settings` and marks the
  // clients started. False (nothing started) when the caches cannot be set up.
  bool StartClients(const CloudManagerSettings& settings);
  // At engine stop: the heartbeat and the manager when they were started; the tag maker's
  // engine released; the callbacks and counters cleared; the upload client shut down.
  void Stop();

  // The sequence number before it grows by 1 (64-bit), taken under its lock.
  std::uint64_t TakeSequence();
  // The callback map under its lock: no entry is registered by the product itself.
  void RegisterCallback(std::uint32_t bit, Callback callback);
  Callback FindCallback(std::uint32_t bit);
  // The first counter: answered sub-results whose level has bit 0 set.
  void CountLevelBit0() { counters_[0].fetch_add(1); }

  CCloudManager* manager() const;
  bool started() const { return started_.load() != 0; }
  std::uint32_t counter(int index) const { return counters_[index].load(); }

 private:
  CLock sequence_lock_;
  std::uint64_t sequence_ = 0;
  std::atomic<std::uint32_t> started_{0};
  CLock callbacks_lock_;
  std::map<std::uint32_t, Callback> callbacks_;
  std::atomic<std::uint32_t> counters_[4] = {};
  CCloudManager* manager_ = nullptr;
};

// Takes the context's next sequence number into the query and the object set's first two words,
// the match context's PE information and object set, and prepares the query by the event's type:
// process, kernel kind-1 and file events by their object, registry and process-access events by
// their actor; any other type leaves the query type 0. The sub-results of `answer` are linked
// to the records they describe.
void BuildCloudQuery(CCloudQueryContext* context, CloudQuery* query, CloudCacheRecord* answer, MatchContext* match,
                     const HipsEvent& event, std::int32_t monitor_item_id, std::int32_t cloud_policy_id);
// Type 1 with the digests of both the target and the acting process, else 2.
void PrepareObjectQuery(CloudQuery* query, CloudCacheRecord* answer, MatchContext* match);
// Type 3 without the acting process's digest, 1 with both digests, 4 with the actor's only.
void PrepareActorQuery(CloudQuery* query, CloudCacheRecord* answer, MatchContext* match);
// Links a new sub-result to the record of object slot `slot` (when it has one and the slot has
// no sub-result) and, when the file exists or its digest is cached, settles the catalog signer
// (PE information 1), the digest and the engine tags.
void PrepareSubResult(int slot, CloudQuery* query, CloudCacheRecord* answer, MatchContext* match);
// The records after the acting process (its ancestors) that are verified and whose file exists
// or whose digest is cached, each with its digest and engine tags, linked to sub-result slots 2
// to 5 in order.
void CollectAncestorSubResults(CloudQuery* query, CloudCacheRecord* answer);

// An answer's type as a decision, with the match context's level already the answer's:
// 1 allows and 2 blocks (result 1, the verdict written); 3 asks the user at levels 1 to 3
// (kind 2, prompt pending) and is a tip otherwise (kind 4); 4 and 5 are tips that allow or block
// (kinds 5 and 6, prompt pending). Types 3 to 5 and any other type give 0 (the decision goes on);
// type 3 and unknown types leave the verdict alone.
int MapCloudVerdict(std::int32_t type, MatchContext* match, int* verdict);
// Keeps the known-file cache's entries of files the answer calls known (kind 1, a value) fresh.
void TouchKnownFiles(const CloudCacheRecord& answer);
// For each sub-result with a level: bit 0 counts in the context's first counter, bits 1 and 2
// call the callbacks registered under them.
void NotifyCloudCallbacks(CCloudQueryContext* context, const CloudCacheRecord& answer);
// What a valid answer does to the decision once the manager has applied it to the records: the
// match context's cloud flags, result kind, tip text and the set's extra word; the verdict by
// the answer's type unless its result kind is 2, 3 or 4. 1 when the verdict was decided.
int ApplyCloudAnswer(CloudQuery* query, const CloudCacheRecord& answer, MatchContext* match, int* verdict);
