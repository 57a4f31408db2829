// File classification and the catalog-signer settlement of the event's verified files.
#include "handlers/file_classify_handlers.h"

#include <cstdint>
#include <string>

#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "scan/cache_manger.h"
#include "scan/cloud_manager.h"
#include "foundation/sign/trojan_cache.h"
#include "platform/win/types.h"
#include "policy/cloud_policy.h"
#include "policy/monitor_item.h"

namespace {

// The known-file cache's status of a file it knows to be clean.
constexpr int kKnownClean = 1;
constexpr std::int32_t kSignedKind = 1;
constexpr std::uint32_t kMarkBit = 0x1;

int EngineCachedFileKind(std::int32_t key, std::int32_t* kind) {
  return CCacheManger::Instance()->GetFileKind(static_cast<std::uint32_t>(key), kind) != 0 ? 1 : 0;
}

int EngineKnownFileStatus(const std::u16string& path) {
  int status = 0;
  win::ULONG_PTR word = 0;
  CTroJanCache::Instance()->QueryFile(path, &status, &word);
  return status;
}

void SetKind(ObjectInfo* record, std::int32_t kind) {
  record->file_kind = kind;
  record->flags |= object_flags::kClassified;
}

// Process operations on another process (opening, writing its memory, its threads, ...) that
// the mark concerns when the driver knows the target process.
bool IsMarkedOperation(std::uint32_t operation) {
  switch (operation) {
    case 2: case 3: case 6: case 7: case 8: case 9: case 10: return true;
    default: return false;
  }
}

bool Verified(ObjectInfo* record) { return (record->flags & object_flags::kVerify) != 0; }
bool OnDiskOrDigested(ObjectInfo* record) { return record->Exists() || record->HasCachedDigest(); }

bool SamePair(const LevelActionPair& a, const LevelActionPair& b) { return a.level == b.level && a.action == b.action; }

}  // namespace

const FileKindSources& EngineFileKindSources() {
  static const FileKindSources sources{&EngineCachedFileKind, &EngineKnownFileStatus};
  return sources;
}

int ClassifyFile(ObjectInfo* record, const FileKindSources& sources) {
  if (record == nullptr) return 1;
  // Files too large for the cloud are taken as they are, without a cache lookup.
  if (record->GetFileSize() > CCloudManager::Instance()->size_limit()) {
    SetKind(record, kSignedKind);
    return 1;
  }
  if (record->HasCachedDigest()) {
    std::int32_t kind = 0;
    if (sources.cached_file_kind(record->cache_key, &kind) != 0) {
      SetKind(record, kind);
      return 1;
    }
  } else if (!record->IsPEFile()) {
    return 1;
  }
  // The call succeeds for unknown files too: only the status says the file is known clean.
  if (sources.known_file_status(record->path) == kKnownClean) SetKind(record, kSignedKind);
  return 1;
}

int AllPairsEqual(const LevelActionPair pairs[6]) {
  for (int i = 0; i + 1 < 6; ++i) {
    if (!SamePair(pairs[i], pairs[i + 1])) return 0;
  }
  return 1;
}

int SelectedPairsDiffer(const LevelActionPair pairs[6]) {
  const std::int32_t* selected = PolicyWhiteValidFlags();
  const LevelActionPair* reference = nullptr;
  for (int i = 0; i < 6; ++i) {
    if (selected[i] == 0) continue;
    if (reference == nullptr) {
      reference = &pairs[i];
    } else if (!SamePair(*reference, pairs[i])) {
      return 1;
    }
  }
  return 0;
}

int FileClassifyHandler(HipsRule* /*rule*/, MonitorItem* /*item*/, void* /*context*/, HipsEvent* event,
                        int* /*verdict*/, MatchContext* match) {
  if (match == nullptr || match->prompt_pending != 0 || match->objects == nullptr) return 0;
  EventObjectSet* set = match->objects;
  if (event != nullptr && event->type == kEventProcess && event->record != nullptr) {
    const ObjectInfo* object = set->objects[0];
    if (IsMarkedOperation(static_cast<const DriverEventType0*>(event->record)->operation) && object != nullptr &&
        object->driver_process_key != 0) {
      set->flags |= kMarkBit;
    }
  }
  for (ObjectInfo* r = NextEventObject(nullptr, set); r != nullptr; r = NextEventObject(r, set)) {
    if (Verified(r) && OnDiskOrDigested(r)) ClassifyFile(r);
  }
  return 0;
}

int CloudLevelCheckHandler(HipsRule* /*rule*/, MonitorItem* /*item*/, void* /*context*/, HipsEvent* /*event*/,
                           int* /*verdict*/, MatchContext* match) {
  if (match == nullptr || match->prompt_pending != 0 || match->objects == nullptr) return 0;
  if (AllPairsEqual(match->pairs) != 0) return 0;
  // When the selected pairs differ, the trust class depends on every file: all are settled.
  const bool settle_all = SelectedPairsDiffer(match->pairs) != 0;
  EventObjectSet* set = match->objects;
  for (ObjectInfo* r = NextEventObject(nullptr, set); r != nullptr; r = NextEventObject(r, set)) {
    if (!Verified(r) || r->file_kind == 1 || r->file_kind == 5 || !OnDiskOrDigested(r)) continue;
    if (r->HasCatalogSigner(match->signer_cache) && !settle_all) break;
  }
  return 0;
}
