// The cloud road in-process: a scenario folder booted as the host boots it, the cloud stand-in
// started from its "cloud" line, then URL queries and file-cache lookups on the real database
// files of the machine.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/match_context.h"
#include "engine/object_info.h"
#include "host/scenario.h"
#include "host/steps_cloud.h"
#include "platform/libs/cloud/cloud_service.h"
#include "platform/libs/sealwick/sealwick.h"
#include "platform/win/clock.h"
#include "platform/win/machine.h"
#include "platform/win/utf8.h"
#include "scan/cloud_database.h"
#include "scan/url_query.h"

namespace {

namespace fs = std::filesystem;

class CloudRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host::LoadScenario(BULWARK_CLOUD_SCENARIO, BULWARK_EXAMPLES_DIR, &scenario_, &error)) << error;
    ASSERT_TRUE(scenario_.cloud.has_value());
    work_ = fs::temp_directory_path() / ("cloud-road-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(work_);
    fs::copy(scenario_.profile_dir, work_, fs::copy_options::recursive);
    machine_ = win::Machine::Load(work_, &error);
    ASSERT_NE(machine_, nullptr) << error;
    previous_ = win::SetCurrentMachine(machine_.get());
    ASSERT_TRUE(host::StartScenarioCloud(scenario_, *machine_, &error)) << error;
    // What the engine's cloud start does.
    ASSERT_TRUE(EnableCloudCaches());
    cloud::ClearRecordedUrlQueries();
  }
  void TearDown() override {
    host::StopScenarioCloud(scenario_);
    win::SetCurrentMachine(previous_);
    machine_.reset();
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  int QueryUrl(const std::u16string& url, UrlQueryReply* reply) {
    UrlQueryRequest request;
    request.url = url.c_str();
    const std::string bytes = KVStringUtils::WStringToUtf8(url);
    Sealwick::KVGetBufferMD5(bytes.data(), static_cast<std::uint32_t>(bytes.size()), request.url_digest.data());
    return manager_->Query(&request, reply);
  }

  host::Scenario scenario_;
  fs::path work_;
  std::unique_ptr<win::Machine> machine_;
  win::Machine* previous_ = nullptr;
  std::unique_ptr<CUrlQueryManager> manager_;
};

TEST_F(CloudRoadTest, UrlsAreAnsweredByTheStandInAndThenByTheCache) {
  manager_ = std::make_unique<CUrlQueryManager>();
  EXPECT_EQ(manager_->wait_ms(), 300u);  // the profile's wait
  struct Case {
    const char16_t* url;
    int result;
    int type;
    const char16_t* text;
  } cases[] = {
      {u"http://phish.example/login", 1, 2, u"phishing page"},
      {u"https://news.example/", 1, 1, u""},
      {u"http://maybe.example/", 1, 3, u"ask again"},
      {u"http://silent.example/", 0, 0, u""},
      {u"http://unknown.example/", 0, 0, u""},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      UrlQueryReply reply;
      ASSERT_EQ(QueryUrl(c.url, &reply), c.result) << round;
      if (c.result == 1) {
        EXPECT_EQ(reply.type, c.type);
        EXPECT_EQ(std::u16string(reply.text.data()), c.text);
      }
    }
    EXPECT_EQ(manager_->WaiterCount(), 0u);
  }
  // The second round asked the cloud only about what it had not stored: the level-3 answer and
  // the unanswered ones. "https://" reached the stand-in unchanged.
  const auto sent = cloud::RecordedUrlQueries();
  ASSERT_EQ(sent.size(), 5u + 3u);
  EXPECT_EQ(sent[1].url, u"https://news.example/");
  EXPECT_EQ(sent[5].url, u"http://maybe.example/");
  EXPECT_EQ(sent[6].url, u"http://silent.example/");
}

TEST_F(CloudRoadTest, StoredFileAnswersAreFoundByTheEventsFiles) {
  EventObjectSet objects;
  objects.objects[0] = new ObjectInfo(kRoleObject, u"C:\\Windows\\System32\\drivers\\etc\\hosts", -1);
  objects.objects[1] = new ObjectInfo(kRoleSubject, u"C:\\Tools\\updater.exe", -1);
  ObjectInfo explorer(kRoleSubject, u"C:\\Windows\\explorer.exe", -1);
  // The digests as the engine's digest helper gives them.
  for (ObjectInfo* r : {objects.objects[0], objects.objects[1], &explorer}) {
    ASSERT_NE(Sealwick::KVGetFileMD5W(r->path.c_str(), r->md5.data()), 0);
    r->flags |= object_flags::kMd5LookedUp | object_flags::kMd5Known;
  }
  CloudCacheRecord linked;
  linked.sub_results[2] = std::make_unique<CloudSubResult>();
  linked.sub_results[2]->object = &explorer;
  CloudQuery query;
  query.monitor_item_id = 1002;
  query.objects = &objects;
  for (int type = 1; type <= 4; ++type) {
    query.type = type;
    CloudCacheRecord row;
    ASSERT_EQ(CCloudDataBase::Instance()->Lookup(query, linked, &row), 1) << type;
    EXPECT_EQ(row.type, 2);
    EXPECT_EQ(row.level, 2);
    EXPECT_EQ(row.tip_number, 17u);
    EXPECT_EQ(row.text, u"hosts-file writer");
    EXPECT_GT(row.expiry, win::_time64(nullptr));
    EXPECT_EQ(row.sub_result_count, 3);
    ASSERT_NE(row.sub_results[1], nullptr);
    EXPECT_EQ(row.sub_results[1]->configuration, u"<FileCfg Desc=\"an updater\"/>");
    EXPECT_EQ(row.sub_results[2]->name, u"explorer");
  }

  // The downloaded tool's answer has expired: it is found, and deleted by its row number.
  delete objects.objects[1];
  objects.objects[1] = new ObjectInfo(kRoleSubject, u"C:\\Users\\User\\Downloads\\tool.exe", -1);
  query.monitor_item_id = 1003;
  query.type = 2;
  CloudCacheRecord unlinked;
  CloudCacheRecord expired;
  ASSERT_EQ(CCloudDataBase::Instance()->Lookup(query, unlinked, &expired), 1);
  EXPECT_LT(expired.expiry, win::_time64(nullptr));
  EXPECT_EQ(CCloudDataBase::Instance()->DeleteRow(expired.row_number), 1);
  EXPECT_EQ(CCloudDataBase::Instance()->Lookup(query, unlinked, &expired), 0);
  ClearEventObjects(&objects);
}

}  // namespace
