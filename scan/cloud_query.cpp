#include "scan/cloud_query.h"

#include <string>

#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/sign/trojan_cache.h"
#include "platform/win/clock.h"
#include "scan/cache_manger.h"
#include "scan/cloud_heartbeat.h"
#include "scan/cloud_manager.h"
#include "scan/file_upload.h"
#include "scan/wex_sign_maker.h"

namespace {

constexpr int kFirstAncestorSlot = 2;

bool DigestKnown(const ObjectInfo* record) {
  return record != nullptr && (record->flags & object_flags::kMd5Known) != 0;
}

ObjectInfo* Slot(const CloudQuery& query, int slot) {
  return query.objects != nullptr ? query.objects->objects[slot] : nullptr;
}

// The sub-results of slots 0 and 1, then those of the ancestors.
void PrepareSubResults(CloudQuery* query, CloudCacheRecord* answer, MatchContext* match) {
  PrepareSubResult(0, query, answer, match);
  PrepareSubResult(1, query, answer, match);
  CollectAncestorSubResults(query, answer);
}

}  // namespace

CCloudManager* CCloudQueryContext::manager() const {
  return manager_ != nullptr ? manager_ : CCloudManager::Instance();
}

std::uint64_t CCloudQueryContext::TakeSequence() {
  CAutoLock guard(sequence_lock_);
  return sequence_++;
}

void CCloudQueryContext::RegisterCallback(std::uint32_t bit, Callback callback) {
  CAutoLock guard(callbacks_lock_);
  callbacks_[bit] = callback;
}

CCloudQueryContext::Callback CCloudQueryContext::FindCallback(std::uint32_t bit) {
  CAutoLock guard(callbacks_lock_);
  const auto it = callbacks_.find(bit);
  return it != callbacks_.end() ? it->second : nullptr;
}

bool CCloudQueryContext::StartClients(const CloudManagerSettings& settings) {
  if (!EnableCloudCaches()) return false;
  manager()->Start(settings);
  started_.store(1);
  return true;
}

void CCloudQueryContext::Stop() {
  std::uint32_t expected = 1;
  if (started_.compare_exchange_strong(expected, 0)) {
    CCloudHeartBeat::Instance()->Stop();
    manager()->Stop();
  }
  CWexSignMaker::Instance()->Detach();
  {
    CAutoLock guard(callbacks_lock_);
    callbacks_.clear();
    for (std::atomic<std::uint32_t>& c : counters_) c.store(0);
  }
  CFileUpLoad::Instance()->Shutdown();
}

int CCloudQueryContext::QueryEvent(int* verdict, MatchContext* match, CCloudQueryContext* context,
                                   std::int32_t monitor_item_id, HipsEvent* event) {
  if (verdict == nullptr || match == nullptr || context == nullptr || event == nullptr || match->objects == nullptr) {
    return 0;
  }
  EventObjectSet* objects = match->objects;
  objects->cloud_status = kCloudStarted;
  CCloudManager* manager = context->manager();
  if (!manager->enabled()) {
    objects->cloud_status = kCloudNotEnabled;
    return 0;
  }
  if (!manager->AdmitQuery(win::GetTickCount())) {
    objects->cloud_status = kCloudBackingOff;
    return 0;
  }
  CloudQuery query;
  CloudCacheRecord answer;  // its sub-results are freed with it
  BuildCloudQuery(context, &query, &answer, match, *event, monitor_item_id, match->cloud_policy_id);
  if (manager->LookupCache(query, &answer) == 0) {
    objects->cloud_status = kCloudNoAnswer;
    manager->CountAnswer(monitor_item_id, 1);
    return 0;
  }
  manager->ApplyFileConfig(query, answer);
  const int decided = ApplyCloudAnswer(&query, answer, match, verdict);
  TouchKnownFiles(answer);
  NotifyCloudCallbacks(context, answer);
  objects->cloud_status = kCloudAnswered;
  manager->CountAnswer(monitor_item_id, 2);
  return decided;
}

int ApplyCloudAnswer(CloudQuery* query, const CloudCacheRecord& answer, MatchContext* match, int* verdict) {
  query->flags |= kCloudQueryAnswered;
  match->cloud_flags = query->flags;
  match->cloud_result_kind = answer.result_kind;
  const std::string tip = std::to_string(answer.tip_number);
  match->tip_text.assign(tip.begin(), tip.end());
  if (match->objects != nullptr) match->objects->cloud_extra = answer.extra;
  // Result kinds 2 to 4 are answers that do not decide.
  if (answer.result_kind >= 2 && answer.result_kind <= 4) return 0;
  match->level = answer.level;
  return MapCloudVerdict(answer.type, match, verdict);
}

void BuildCloudQuery(CCloudQueryContext* context, CloudQuery* query, CloudCacheRecord* answer, MatchContext* match,
                     const HipsEvent& event, std::int32_t monitor_item_id, std::int32_t cloud_policy_id) {
  query->monitor_item_id = monitor_item_id;
  query->cloud_policy_id = cloud_policy_id;
  query->sequence = context->TakeSequence();
  query->pe_information = match->pe_information;
  query->objects = match->objects;
  if (query->objects != nullptr) {
    query->objects->reserved[0] = static_cast<std::uint32_t>(query->sequence);
    query->objects->reserved[1] = static_cast<std::uint32_t>(query->sequence >> 32);
  }
  switch (event.type) {
    case kEventProcess:
    case kEventKernelKind1:
    case kEventFile:
      PrepareObjectQuery(query, answer, match);
      break;
    case kEventRegistry:
    case kEventProcessAccess:
      PrepareActorQuery(query, answer, match);
      break;
    default:
      query->type = 0;
      break;
  }
}

void PrepareObjectQuery(CloudQuery* query, CloudCacheRecord* answer, MatchContext* match) {
  PrepareSubResults(query, answer, match);
  query->type = DigestKnown(Slot(*query, 0)) && DigestKnown(Slot(*query, 1)) ? 1 : 2;
}

void PrepareActorQuery(CloudQuery* query, CloudCacheRecord* answer, MatchContext* match) {
  PrepareSubResults(query, answer, match);
  if (!DigestKnown(Slot(*query, 1))) {
    query->type = 3;
  } else {
    query->type = DigestKnown(Slot(*query, 0)) ? 1 : 4;
  }
}

void PrepareSubResult(int slot, CloudQuery* query, CloudCacheRecord* answer, MatchContext* match) {
  ObjectInfo* record = Slot(*query, slot);
  if (record == nullptr) return;
  std::unique_ptr<CloudSubResult>& sub = answer->sub_results[static_cast<std::size_t>(slot)];
  if (sub == nullptr) {
    sub = std::make_unique<CloudSubResult>();
    sub->object = record;
  }
  if (!record->HasCachedDigest() && !record->Exists()) return;
  if (query->pe_information == 1) record->GetCatalogSigner(match->signer_cache);
  record->GetMD5();
  record->GetEngineTags();
}

void CollectAncestorSubResults(CloudQuery* query, CloudCacheRecord* answer) {
  ObjectInfo* actor = Slot(*query, 1);
  if (actor == nullptr) return;
  int next = kFirstAncestorSlot;
  for (ObjectInfo* r = NextEventObject(actor, query->objects); r != nullptr && next < CloudCacheRecord::kSlots;
       r = NextEventObject(r, query->objects)) {
    if (!r->Exists() && (r->flags & object_flags::kDigestCached) == 0) {
      std::uint8_t digest[16];
      if (r->cache_key == -1 || CCacheManger::Instance()->GetMd5(static_cast<std::uint32_t>(r->cache_key), digest) == 0) {
        continue;
      }
      r->flags |= object_flags::kDigestCached;
    }
    if ((r->flags & object_flags::kVerify) == 0) continue;
    r->GetMD5();
    r->GetEngineTags();
    std::unique_ptr<CloudSubResult>& sub = answer->sub_results[static_cast<std::size_t>(next++)];
    if (sub == nullptr) {
      sub = std::make_unique<CloudSubResult>();
      sub->object = r;
    }
  }
}

int MapCloudVerdict(std::int32_t type, MatchContext* match, int* verdict) {
  switch (type) {
    case 1:
      *verdict = 0;
      match->kind = kMatchAllowed;
      return 1;
    case 2:
      *verdict = 1;
      match->kind = kMatchBlocked;
      return 1;
    case 3:
      if (match->level >= 1 && match->level <= 3) {
        match->kind = kMatchPrompt;
        match->prompt_pending = 1;
      } else {
        match->kind = kMatchUndecided;
        match->prompt_pending = 0;
      }
      return 0;
    case 4:
      *verdict = 0;
      match->kind = kMatchNotifyTip;
      match->prompt_pending = 1;
      return 0;
    case 5:
      *verdict = 1;
      match->kind = kMatchNotifyTipBlock;
      match->prompt_pending = 1;
      return 0;
    default:
      return 0;
  }
}

void TouchKnownFiles(const CloudCacheRecord& answer) {
  for (const std::unique_ptr<CloudSubResult>& sub : answer.sub_results) {
    if (sub != nullptr && sub->kind == 1 && sub->value != 0 && sub->object != nullptr) {
      CTroJanCache::Instance()->Touch(sub->object->path);
    }
  }
}

void NotifyCloudCallbacks(CCloudQueryContext* context, const CloudCacheRecord& answer) {
  for (const std::unique_ptr<CloudSubResult>& sub : answer.sub_results) {
    if (sub == nullptr || sub->level == 0) continue;
    const auto level = static_cast<std::uint32_t>(sub->level);
    if ((level & 1u) != 0) context->CountLevelBit0();
    for (std::uint32_t bit : {2u, 4u}) {
      if ((level & bit) == 0) continue;
      // Looked up under the map's lock, called after leaving it.
      if (CCloudQueryContext::Callback callback = context->FindCallback(level & bit)) callback(context, *sub);
    }
  }
}
