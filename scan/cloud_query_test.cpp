#include "scan/cloud_query.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/hips_event.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/sign/trojan_cache.h"
#include "platform/libs/cloud/cloud_service.h"
#include "platform/libs/wexcache/wexcache.h"
#include "platform/win/clock.h"
#include "platform/win/machine.h"
#include "scan/cloud_heartbeat.h"
#include "scan/cloud_manager.h"
#include "scan/cloud_test_support.h"
#include "scan/file_upload.h"
#include "scan/wex_sign_maker.h"

namespace {

using cloud_test::WriteMachineFile;

TEST(MapCloudVerdictTest, EachTypeDecidesAsTheTableSays) {
  constexpr int kUntouched = 7;
  const struct {
    std::int32_t type, level;
    int result, verdict;
    std::int32_t kind, prompt_pending;
  } cases[] = {
      {1, 0, 1, 0, 0, 9},           {2, 0, 1, 1, 1, 9},           {3, 1, 0, kUntouched, 2, 1},
      {3, 3, 0, kUntouched, 2, 1},  {3, 0, 0, kUntouched, 4, 0},  {3, 4, 0, kUntouched, 4, 0},
      {4, 0, 0, 0, 5, 1},           {5, 0, 0, 1, 6, 1},           {0, 2, 0, kUntouched, -1, 9},
      {6, 2, 0, kUntouched, -1, 9},
  };
  for (const auto& c : cases) {
    MatchContext match;
    match.kind = -1;
    match.level = c.level;
    match.prompt_pending = 9;
    int verdict = kUntouched;
    EXPECT_EQ(MapCloudVerdict(c.type, &match, &verdict), c.result) << c.type << "/" << c.level;
    EXPECT_EQ(verdict, c.verdict) << c.type << "/" << c.level;
    EXPECT_EQ(match.kind, c.kind) << c.type << "/" << c.level;
    EXPECT_EQ(match.prompt_pending, c.prompt_pending) << c.type << "/" << c.level;
  }
}

// A machine on a manual clock with the result caches switched on, an acting program, a target
// file and the parent of the program, and the decision's match context with their records.
class CloudQueryTest : public ::testing::Test {
 protected:
  static constexpr std::int32_t kItem = 1002;
  static constexpr int kUntouched = 7;

  void SetUp() override {
    machine_->clock().SetManual(5000000, 1893456000000LL);
    // The engine cache gives drive paths their digests.
    wexcache::Reset();
    wexcache::Register(*machine_);
    ASSERT_TRUE(CTroJanCache::Instance()->Load());
    WriteMachineFile(actor_path_, "the acting program");
    WriteMachineFile(target_path_, "127.0.0.1 localhost");
    WriteMachineFile(parent_path_, "the parent program");
    ASSERT_TRUE(context_.StartClients(CloudManagerSettings{}));
    match_.objects = new EventObjectSet();
    match_.objects->objects[0] = new ObjectInfo(kRoleObject, target_path_, -1);
    match_.objects->objects[1] = new ObjectInfo(kRoleSubject, actor_path_, -1);
    event_.type = kEventFile;
  }
  void TearDown() override {
    cloud::Stop();
    context_.Stop();
    CTroJanCache::Instance()->Unload();
    wexcache::Reset();
  }

  cloud::FileAnswer Answer(std::int32_t type) const {
    cloud::FileAnswer a;
    a.item = kItem;
    a.subject = actor_path_;
    a.object = target_path_;
    a.type = type;
    a.level = 2;
    a.tip_number = 4711;
    a.value = 9;
    a.expiry = win::_time64(nullptr) + 3600;
    return a;
  }

  void Store(std::vector<cloud::FileAnswer> answers) {
    cloud::CloudTable table;
    table.files = std::move(answers);
    ASSERT_TRUE(cloud::Start(*machine_, table));
    cloud::Stop();
  }

  int Query() { return CCloudQueryContext::QueryEvent(&verdict_, &match_, &context_, kItem, &event_); }
  std::uint32_t Status() const { return match_.objects->cloud_status; }

  // Whether the stored row is still there, read around the manager.
  bool RowStored(int type) {
    CloudQuery query;
    query.monitor_item_id = kItem;
    query.type = type;
    query.objects = match_.objects;
    CloudCacheRecord linked, row;
    return CCloudDataBase::Instance()->Lookup(query, linked, &row) == 1;
  }

  CCloudManager::AnswerCounts Counts() {
    CCloudManager::AnswerCounts counts;
    manager_.GetAnswerCounts(kItem, &counts);
    return counts;
  }

  win::ScopedMachine machine_;
  std::u16string actor_path_ = u"C:\\Tools\\writer.exe";
  std::u16string target_path_ = u"C:\\Windows\\System32\\drivers\\etc\\hosts";
  std::u16string parent_path_ = u"C:\\Tools\\launcher.exe";
  CCloudManager manager_;
  CCloudQueryContext context_{&manager_};
  MatchContext match_;
  HipsEvent event_;
  int verdict_ = kUntouched;
};

TEST_F(CloudQueryTest, ANeverStartedManagerAnswersNotEnabledAndLeavesTheCacheAlone) {
  cloud::FileAnswer expired = Answer(2);
  expired.expiry = win::_time64(nullptr) - 10;
  Store({expired});
  CCloudManager never_started;
  CCloudQueryContext context(&never_started);
  EXPECT_EQ(CCloudQueryContext::QueryEvent(&verdict_, &match_, &context, kItem, &event_), 0);
  EXPECT_EQ(Status(), kCloudNotEnabled);
  EXPECT_EQ(verdict_, kUntouched);
  EXPECT_EQ(match_.objects->reserved[0], 0u);  // no query was built
  EXPECT_TRUE(RowStored(1));  // the expired row was not even read
  CCloudManager::AnswerCounts counts;
  EXPECT_FALSE(never_started.GetAnswerCounts(kItem, &counts));
}

TEST_F(CloudQueryTest, AStoredBlockDecidesAndWritesTheAnswerIntoTheDecision) {
  cloud::FileAnswer a = Answer(2);
  a.sub_results = {{0, 5, 0, 0, u"hosts", u"<FileCfg Desc=\"the hosts file\"/>"},
                   {1, 1, 0, 3, u"writer", u"<FileCfg Desc=\"unclosed\">"}};
  Store({a});
  EXPECT_EQ(Query(), 1);
  EXPECT_EQ(verdict_, 1);
  EXPECT_EQ(match_.kind, kMatchBlocked);
  EXPECT_EQ(match_.level, 2);
  EXPECT_EQ(match_.tip_text, u"4711");
  EXPECT_EQ(match_.cloud_flags, kCloudQueryAnswered);
  EXPECT_EQ(Status(), kCloudAnswered);
  EXPECT_EQ(match_.objects->cloud_value, 9u);
  EXPECT_EQ(Counts().counts[2], 1u);
  // Both digests are known: the query was of type 1, and the records carry the answer.
  ObjectInfo* target = match_.objects->objects[0];
  ObjectInfo* actor = match_.objects->objects[1];
  EXPECT_NE(target->flags & object_flags::kMd5Known, 0u);
  EXPECT_NE(target->flags & object_flags::kClassified, 0u);
  EXPECT_EQ(target->file_kind, 5);
  EXPECT_EQ(target->cloud_name, u"hosts");
  EXPECT_EQ(target->cloud_description, u"the hosts file");
  EXPECT_EQ(actor->file_kind, 1);
  EXPECT_EQ(actor->cloud_name, u"writer");
  EXPECT_EQ(actor->cloud_description, u"");  // an ill-formed configuration gives no description
  // The actor is a known file (kind 1 with a value): its engine-cache entry is kept fresh.
  std::vector<std::u16string> touched;
  for (const wexcache::Call& call : wexcache::Calls()) {
    if (call.operation == "TouchFile") touched.push_back(call.path);
  }
  EXPECT_EQ(touched, std::vector<std::u16string>{actor_path_});
}

// Answers that do not decide: a tip without a level, a result kind that leaves the verdict, two
// rows for one key, an expired row (deleted).
TEST_F(CloudQueryTest, AnswersThatLeaveTheEventUndecided) {
  {
    cloud::FileAnswer a = Answer(3);
    a.level = 0;
    Store({a});
    EXPECT_EQ(Query(), 0);
    EXPECT_EQ(verdict_, kUntouched);
    EXPECT_EQ(match_.kind, kMatchUndecided);
    EXPECT_EQ(match_.prompt_pending, 0);
    EXPECT_EQ(Status(), kCloudAnswered);
    CCloudDataBase::Instance()->DeleteAll();
  }
  {
    cloud::FileAnswer a = Answer(2);
    a.result_kind = 3;
    Store({a});
    match_.level = 0;
    EXPECT_EQ(Query(), 0);
    EXPECT_EQ(verdict_, kUntouched);
    EXPECT_EQ(match_.kind, kMatchUndecided);
    EXPECT_EQ(match_.level, 0);  // the answer's level is not taken either
    EXPECT_EQ(match_.cloud_result_kind, 3);
    EXPECT_EQ(Status(), kCloudAnswered);
    CCloudDataBase::Instance()->DeleteAll();
  }
  {
    Store({Answer(2), Answer(2)});
    EXPECT_EQ(Query(), 0);
    EXPECT_EQ(verdict_, kUntouched);
    EXPECT_EQ(Status(), kCloudNoAnswer);
    EXPECT_EQ(Counts().counts[1], 1u);
    CCloudDataBase::Instance()->DeleteAll();
  }
  {
    cloud::FileAnswer a = Answer(2);
    a.expiry = win::_time64(nullptr) - 1;
    Store({a});
    ASSERT_TRUE(RowStored(1));
    EXPECT_EQ(Query(), 0);
    EXPECT_EQ(verdict_, kUntouched);
    EXPECT_EQ(Status(), kCloudNoAnswer);
    EXPECT_FALSE(RowStored(1));
    EXPECT_EQ(Counts().counts[1], 2u);
  }
}

TEST_F(CloudQueryTest, FailuresRefuseTheQueryUntilFifteenMinutesHavePassed) {
  Store({Answer(1)});
  EXPECT_EQ(Query(), 1);  // the last query's tick
  for (int i = 0; i < 4; ++i) manager_.CountFailure();
  machine_->clock().Advance(900000);
  EXPECT_EQ(Query(), 0);
  EXPECT_EQ(Status(), kCloudBackingOff);
  EXPECT_TRUE(manager_.degraded());
  machine_->clock().Advance(1);
  verdict_ = kUntouched;
  EXPECT_EQ(Query(), 1);
  EXPECT_EQ(verdict_, 0);
  EXPECT_EQ(manager_.failures(), 0u);
}

// The query type by event type and by which digests are known (a missing target has none).
TEST_F(CloudQueryTest, TheQueryTypeFollowsTheEventAndTheKnownDigests) {
  const std::u16string missing = u"C:\\Data\\missing.dat";
  const struct {
    std::int32_t event_type;
    bool target_exists, actor_exists;
    std::int32_t query_type;
  } cases[] = {
      {kEventProcess, true, true, 1},     {kEventProcess, false, true, 2},    {kEventFile, true, false, 2},
      {kEventKernelKind1, false, false, 2}, {kEventRegistry, true, true, 1},  {kEventRegistry, false, true, 4},
      {kEventProcessAccess, true, false, 3}, {kEventProcessAccess, false, false, 3}, {4, true, true, 0},
  };
  for (const auto& c : cases) {
    MatchContext match;
    match.objects = new EventObjectSet();
    match.objects->objects[0] = new ObjectInfo(kRoleObject, c.target_exists ? target_path_ : missing, -1);
    match.objects->objects[1] = new ObjectInfo(kRoleSubject, c.actor_exists ? actor_path_ : missing, -1);
    HipsEvent event;
    event.type = c.event_type;
    CloudQuery query;
    CloudCacheRecord answer;
    BuildCloudQuery(&context_, &query, &answer, &match, event, kItem, 77);
    EXPECT_EQ(query.type, c.query_type) << c.event_type << " " << c.target_exists << c.actor_exists;
    EXPECT_EQ(query.cloud_policy_id, 77);
    EXPECT_EQ(query.objects, match.objects);
    const bool linked = c.query_type != 0;
    EXPECT_EQ(answer.sub_results[0] != nullptr, linked) << c.event_type;
    if (linked) {
      EXPECT_EQ(answer.sub_results[0]->object, match.objects->objects[0]);
      EXPECT_EQ(answer.sub_results[1]->object, match.objects->objects[1]);
    }
  }
}

// Ancestors take sub-result slots 2 to 5 in order when they are verified and their file exists
// (or a digest is cached for them).
TEST_F(CloudQueryTest, VerifiedAncestorsFillTheSlotsAfterTheActor) {
  EventObjectSet* set = match_.objects;
  const std::u16string missing = u"C:\\Gone\\old.exe";
  const struct {
    const std::u16string* path;
    bool verify;
  } ancestors[] = {{&parent_path_, true}, {&actor_path_, false}, {&missing, true}, {&target_path_, true}};
  for (int i = 0; i < 4; ++i) {
    set->objects[2 + i] = new ObjectInfo(3 + i, *ancestors[i].path, -1);
    if (ancestors[i].verify) set->objects[2 + i]->flags |= object_flags::kVerify;
  }
  CloudQuery query;
  CloudCacheRecord answer;
  BuildCloudQuery(&context_, &query, &answer, &match_, event_, kItem, 0);
  ASSERT_NE(answer.sub_results[2], nullptr);
  EXPECT_EQ(answer.sub_results[2]->object, set->objects[2]);
  ASSERT_NE(answer.sub_results[3], nullptr);
  EXPECT_EQ(answer.sub_results[3]->object, set->objects[5]);
  EXPECT_EQ(answer.sub_results[4], nullptr);
  EXPECT_NE(set->objects[5]->flags & object_flags::kMd5Known, 0u);
  EXPECT_EQ(set->objects[3]->flags & object_flags::kMd5LookedUp, 0u);  // not verified: left alone
}

TEST_F(CloudQueryTest, SequenceNumbersAreDistinctAcrossThreads) {
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &taken] {
      for (int i = 0; i < kEach; ++i) {
        MatchContext match;
        match.objects = new EventObjectSet();
        HipsEvent event;
        event.type = 99;  // no preparation: only the number is taken
        CloudQuery query;
        CloudCacheRecord answer;
        BuildCloudQuery(&context_, &query, &answer, &match, event, kItem, 0);
        EXPECT_EQ(match.objects->reserved[0], static_cast<std::uint32_t>(query.sequence));
        taken[static_cast<std::size_t>(t)].push_back(query.sequence);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto& list : taken) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(*all.rbegin(), static_cast<std::uint64_t>(kThreads * kEach - 1));
}

TEST_F(CloudQueryTest, LevelsCountAndCallTheirCallbacks) {
  static std::vector<std::pair<std::int32_t, std::u16string>> called;
  called.clear();
  context_.RegisterCallback(2, [](CCloudQueryContext*, const CloudSubResult& sub) { called.emplace_back(2, sub.name); });
  context_.RegisterCallback(4, [](CCloudQueryContext*, const CloudSubResult& sub) { called.emplace_back(4, sub.name); });
  CloudCacheRecord answer;
  const std::int32_t levels[] = {0, 1, 2, 7, 4, 8};
  for (int i = 0; i < 6; ++i) {
    answer.sub_results[static_cast<std::size_t>(i)] = std::make_unique<CloudSubResult>();
    answer.sub_results[static_cast<std::size_t>(i)]->level = levels[i];
    answer.sub_results[static_cast<std::size_t>(i)]->name = std::u16string(1, static_cast<char16_t>(u'a' + i));
  }
  NotifyCloudCallbacks(&context_, answer);
  EXPECT_EQ(context_.counter(0), 2u);
  const std::vector<std::pair<std::int32_t, std::u16string>> expected = {{2, u"c"}, {2, u"d"}, {4, u"d"}, {4, u"e"}};
  EXPECT_EQ(called, expected);

  context_.Stop();
  EXPECT_EQ(context_.counter(0), 0u);
  EXPECT_EQ(context_.FindCallback(2), nullptr);
}

// An upload interface that records the operations called on it.
class RecordingUpload final : public IFileUpLoad {
 public:
  win::ULONG AddRef() override { return 1; }
  win::ULONG Release() override {
    calls.push_back("release");
    return 0;
  }
  win::HRESULT Reserved2() override { return 0; }
  win::HRESULT Reserved3() override { return 0; }
  win::HRESULT Shutdown(std::uint32_t flags) override {
    calls.push_back("shutdown " + std::to_string(flags));
    return 0;
  }
  std::vector<std::string> calls;
};

TEST_F(CloudQueryTest, StopEndsTheStartedClientsAndShutsTheUploadDown) {
  EXPECT_TRUE(context_.started());
  EXPECT_TRUE(manager_.enabled());
  RecordingUpload upload;
  CFileUpLoad::Instance()->Attach(&upload, nullptr);
  context_.Stop();
  EXPECT_FALSE(context_.started());
  EXPECT_FALSE(manager_.alive());
  EXPECT_TRUE(CCloudHeartBeat::Instance()->stopped());
  EXPECT_FALSE(CFileUpLoad::Instance()->attached());
  EXPECT_EQ(upload.calls, (std::vector<std::string>{"shutdown 0", "release"}));
  std::uint8_t blob[CWexSignMaker::kBlobSize] = {};
  EXPECT_EQ(CWexSignMaker::Instance()->PackEngineTags(u"C:\\x", blob), CWexSignMaker::kNoEngine);
  context_.Stop();  // a second Stop stops nothing again
  EXPECT_EQ(upload.calls.size(), 2u);
}

}  // namespace
