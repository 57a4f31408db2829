// FileClassifyHandler, ClassifyFile with fake cache answers, the pair comparisons and
// CloudLevelCheckHandler's settlement of catalog signers.
#include "handlers/file_classify_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "scan/cloud_manager.h"
#include "platform/win/machine.h"
#include "policy/cloud_policy.h"
#include "policy/monitor_item.h"

namespace {

using namespace object_flags;

// What the fake caches answer, and what they were asked.
struct FakeCaches {
  int cached_found = 0;
  std::int32_t cached_kind = 0;
  int status = 0;
  int cached_asked = 0;
  int status_asked = 0;
};
FakeCaches g_caches;

int FakeCachedKind(std::int32_t key, std::int32_t* kind) {
  ++g_caches.cached_asked;
  EXPECT_EQ(key, 77);
  if (g_caches.cached_found) *kind = g_caches.cached_kind;
  return g_caches.cached_found;
}
int FakeStatus(const std::u16string&) {
  ++g_caches.status_asked;
  return g_caches.status;
}
const FileKindSources kFakeSources{&FakeCachedKind, &FakeStatus};

// The six white-valid flags, set for a test and cleared after it.
class WhiteValidFlags {
 public:
  explicit WhiteValidFlags(std::vector<int> selected) {
    for (int i : selected) PolicyWhiteValidFlags()[i] = 1;
  }
  ~WhiteValidFlags() {
    for (int i = 0; i < 6; ++i) PolicyWhiteValidFlags()[i] = 0;
  }
};

class FileClassifyTest : public ::testing::Test {
 protected:
  FileClassifyTest() { g_caches = FakeCaches{}; }
  win::ScopedMachine machine_;
};

TEST_F(FileClassifyTest, ClassifyFileTakesTheKindFromSizeCacheOrKnownFileStatus) {
  struct Case {
    const char* name;
    std::uint32_t size;
    bool digest_cached, pe;
    int cached_found;
    int status;
    std::int32_t kind;  // expected; 0 with the flag unset: unclassified
    bool classified;
    int cached_asked, status_asked;
  };
  const std::uint32_t above = CCloudManager::kDefaultSizeLimit + 1;
  const Case cases[] = {
      {"above the cloud size limit", above, true, true, 1, 1, 1, true, 0, 0},
      {"at the limit counts as below", CCloudManager::kDefaultSizeLimit, false, true, 0, 0, 0, false, 0, 1},
      {"cached digest with a kind", 10, true, false, 1, 1, 4, true, 1, 0},
      {"cached digest without a kind: known clean", 10, true, false, 0, 1, 1, true, 1, 1},
      {"cached digest without a kind: unknown", 10, true, false, 0, 0, 0, false, 1, 1},
      {"not a PE image", 10, false, false, 0, 1, 0, false, 0, 0},
      {"PE image, status 0", 10, false, true, 0, 0, 0, false, 0, 1},
      {"PE image, status 1", 10, false, true, 0, 1, 1, true, 0, 1},
      {"PE image, status 3", 10, false, true, 0, 3, 0, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_caches = FakeCaches{};
    g_caches.cached_found = c.cached_found;
    g_caches.cached_kind = 4;
    g_caches.status = c.status;
    ObjectInfo record(kRoleObject, u"C:\\Tools\\missing.exe", 77);
    record.file_size = c.size;
    record.flags |= kSizeRead | (c.digest_cached ? kDigestCached : 0) | (c.pe ? kPeImage : 0);
    EXPECT_EQ(ClassifyFile(&record, kFakeSources), 1);
    EXPECT_EQ(record.file_kind, c.kind);
    EXPECT_EQ((record.flags & kClassified) != 0, c.classified);
    EXPECT_EQ(g_caches.cached_asked, c.cached_asked);
    EXPECT_EQ(g_caches.status_asked, c.status_asked);
  }
}

TEST_F(FileClassifyTest, ProcessOperationsOnADriverKnownProcessSetTheMark) {
  struct Case {
    std::int32_t type;
    std::uint32_t operation;
    std::uint32_t key;
    int pending;
    bool marked;
  };
  const Case cases[] = {
      {kEventProcess, 2, 9, 0, true},   {kEventProcess, 3, 9, 0, true},   {kEventProcess, 6, 9, 0, true},
      {kEventProcess, 10, 9, 0, true},  {kEventProcess, 1, 9, 0, false},  {kEventProcess, 4, 9, 0, false},
      {kEventProcess, 5, 9, 0, false},  {kEventProcess, 11, 9, 0, false}, {kEventProcess, 7, 0, 0, false},
      {kEventProcess, 8, 9, 1, false},  {kEventFile, 2, 9, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " operation " << c.operation << " key " << c.key
                                    << " pending " << c.pending);
    DriverEventType0 process{};
    DriverEventType3 file{};
    process.operation = c.operation;
    file.operation = c.operation;
    HipsEvent event;
    event.type = c.type;
    event.record = c.type == kEventProcess ? static_cast<void*>(&process) : static_cast<void*>(&file);
    MatchContext match;
    match.prompt_pending = c.pending;
    match.objects = new EventObjectSet();
    match.objects->objects[0] = new ObjectInfo(kRoleObject, u"C:\\Tools\\target.exe", -1);
    match.objects->objects[0]->driver_process_key = c.key;
    EXPECT_EQ(FileClassifyHandler(nullptr, nullptr, nullptr, &event, nullptr, &match), 0);
    EXPECT_EQ((match.objects->flags & 1u) != 0, c.marked);
  }
}

TEST_F(FileClassifyTest, OnlyVerifiedFilesOnDiskOrWithACachedDigestAreClassified) {
  HipsEvent event;
  event.type = kEventFile;
  MatchContext match;
  match.objects = new EventObjectSet();
  // Above the limit, so ClassifyFile classifies without asking any cache.
  auto record = [](std::uint32_t flags) {
    auto* r = new ObjectInfo(kRoleObject, u"C:\\Tools\\big.bin", -1);
    r->file_size = CCloudManager::kDefaultSizeLimit + 1;
    r->flags |= kSizeRead | flags;
    return r;
  };
  match.objects->objects[0] = record(kVerify | kExists);
  match.objects->objects[1] = record(kVerify | kMissing);
  match.objects->objects[2] = record(kExists);
  match.objects->objects[3] = record(kVerify | kMissing | kDigestCached);
  EXPECT_EQ(FileClassifyHandler(nullptr, nullptr, nullptr, &event, nullptr, &match), 0);
  const bool expected[] = {true, false, false, true};
  for (int i = 0; i < 4; ++i) EXPECT_EQ((match.objects->objects[i]->flags & kClassified) != 0, expected[i]) << i;
}

TEST_F(FileClassifyTest, PairComparisons) {
  LevelActionPair same[6];
  for (auto& p : same) p = {2, 1};
  EXPECT_EQ(AllPairsEqual(same), 1);
  LevelActionPair pairs[6];
  for (auto& p : pairs) p = {2, 1};
  pairs[4] = {3, 1};
  EXPECT_EQ(AllPairsEqual(pairs), 0);
  pairs[4] = {2, 0};
  EXPECT_EQ(AllPairsEqual(pairs), 0);

  struct Case {
    const char* name;
    std::vector<int> selected;
    int differ;
  };
  // pairs: index 4 differs from the others.
  const Case cases[] = {
      {"none selected", {}, 0},
      {"one selected", {4}, 0},
      {"two equal selected", {0, 3}, 0},
      {"two differing selected", {1, 4}, 1},
      {"the reference is the first selected", {4, 5}, 1},
  };
  for (const Case& c : cases) {
    WhiteValidFlags flags(c.selected);
    EXPECT_EQ(SelectedPairsDiffer(pairs), c.differ) << c.name;
  }
}

TEST_F(FileClassifyTest, CloudLevelCheckStopsAtTheFirstSignerUnlessTheSelectedPairsDiffer) {
  struct Case {
    const char* name;
    bool all_pairs_equal;
    std::vector<int> selected;
    int pending;
    std::vector<bool> looked_up;  // slots 0 to 3
  };
  const Case cases[] = {
      {"stops at the first signer", false, {0, 1}, 0, {false, true, false, false}},
      {"settles every file when the selected pairs differ", false, {0, 5}, 0, {false, true, false, true}},
      {"all pairs equal: nothing", true, {0, 5}, 0, {false, false, false, false}},
      {"prompt pending: nothing", false, {0, 5}, 1, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WhiteValidFlags flags(c.selected);
    MatchContext match;
    match.prompt_pending = c.pending;
    for (auto& p : match.pairs) p = {1, 0};
    if (!c.all_pairs_equal) match.pairs[5] = {3, 1};
    match.objects = new EventObjectSet();
    ObjectInfo** slots = match.objects->objects;
    // Slot 0: signed already (skipped); slot 1: its catalog signer is known; slot 2: not
    // verified; slot 3: verified, no signer yet.
    for (int i = 0; i < 4; ++i) {
      slots[i] = new ObjectInfo(kRoleObject, u"C:\\Tools\\app.exe", -1);
      slots[i]->flags |= kExists | (i == 2 ? 0 : kVerify);
    }
    slots[0]->file_kind = 1;
    slots[1]->flags |= kCatalogSignerLookedUp;
    slots[1]->catalog_signer = u"Maker";
    EXPECT_EQ(CloudLevelCheckHandler(nullptr, nullptr, nullptr, nullptr, nullptr, &match), 0);
    for (int i = 0; i < 4; ++i) {
      if (i == 1) continue;  // preset
      EXPECT_EQ((slots[i]->flags & kCatalogSignerLookedUp) != 0, c.looked_up[i]) << "slot " << i;
    }
  }
}

}  // namespace
