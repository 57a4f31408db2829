// The network road in-process: an engine whose network monitoring was asked for before it
// started, the network plug-in stand-in reporting a browser's connections from its own thread,
// and the URL check deciding them by the cloud stand-in's answers.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/net_driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/lifecycle_test_fakes.h"
#include "foundation/codec/tlv_list_builder.h"
#include "foundation/text/utf8.h"
#include "platform/libs/cloud/cloud_service.h"
#include "platform/libs/com_server/test_file.h"
#include "platform/libs/sealwick/sealed_container.h"
#include "platform/libs/vezodudadozor/vezodudadozor.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "platform/win/stand_in_calls.h"
#include "scan/cloud_database.h"

namespace {

// A registry-class item for network reports, whose one rule is the URL check.
constexpr char16_t kPolicy[] =
    u"<hips-config><system-monitor-items><item-group name=\"net\">"
    u"<monitor-item id=\"9001\" type=\"2\" operation=\"16\" operator=\"*\" subject1=\"*\" action=\"0\"/>"
    u"</item-group></system-monitor-items>"
    u"<policy-group name=\"system\"><policy id=\"{N}\">"
    u"<rule id=\"7\" action=\"3\" mid=\"9001\" actionId=\"{637C6495-88EE-4afa-A53E-1F3F1C983D86}\"/>"
    u"</policy></policy-group></hips-config>";

cloud::UrlAnswer Answer(std::u16string url, int type) {
  cloud::UrlAnswer a;
  a.url = std::move(url);
  a.type = type;
  return a;
}

class NetworkRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_->rule_list_settings_.startup_folder_retry_ms = 0;
    const std::string text = KVStringUtils::WStringToUtf8(kPolicy);
    std::vector<std::uint8_t> sealed;
    ASSERT_TRUE(sealwick::SealWithRandomNonce({text.begin(), text.end()}, sealwick::DefaultKey(), &sealed));
    ASSERT_TRUE(com_server::WriteMachineFile(win::ProductProgramFolder() + u"antivirus\\HipsPolicyEx.dat",
                                             std::string(sealed.begin(), sealed.end())));
    vezodudadozor::Reset();
    vezodudadozor::Register(*machine_);
    engine_->SetDriverMgrFactory(
        [](void* context) -> CDriverMgr* {
          auto* client = new lifecycle_test::FakeDriverClient(static_cast<lifecycle_test::CallLog*>(context));
          return new CDriverMgr(1, {{1, client}});
        },
        &log_);
    cloud::CloudTable table;
    table.urls = {Answer(u"http://phish.example/login", 2), Answer(u"http://news.example/", 1),
                  Answer(u"https://bank.example/", 1)};
    ASSERT_TRUE(cloud::Start(*machine_, table));
    ASSERT_TRUE(EnableCloudCaches());
    cloud::ClearRecordedUrlQueries();
  }
  void TearDown() override {
    cloud::Stop();
    vezodudadozor::Reset();
  }

  // The plug-in's report of `process` (pid 2300) opening `url`; its verdict, -1 when the
  // plug-in took no report.
  static int Connect(const std::u16string& url, const std::u16string& process = u"C:\\Browser\\browser.exe") {
    TlvListBuilder list;
    list.Number(0, 2300).Text(4, process).Text(6, u"").Text(7, url).Text(8, u"203.0.113.7:80");
    const RkkspRequest request = list.Request(2, 0, 0x7801);
    int verdict = -1;
    return vezodudadozor::ReportNetworkEvent(request.bytes, &verdict);
  }

  win::ScopedMachine machine_;
  lifecycle_test::CallLog log_;
  std::unique_ptr<CBulwark> engine_ = std::make_unique<CBulwark>();
};

TEST_F(NetworkRoadTest, ABrowsersUrlsAreDecidedByTheCloudOnThePluginsThread) {
  ASSERT_EQ(engine_->Init(), 1);
  engine_->network_policy_.urls = {{0, u"http://phish.example/login"}};
  engine_->network_requested_early_ = 1;
  ASSERT_EQ(engine_->Start(), 1);
  ASSERT_EQ(engine_->network_started_.load(), 1);
  const std::string url = "0 http://phish.example/login";
  EXPECT_EQ(win::CountStandInCalls(*machine_, "VEZoduDadozor.dll", "NmControl", &url), 1u);

  EXPECT_EQ(Connect(u"phish.example/login"), 1);        // blocked, "http://" put in front
  EXPECT_EQ(Connect(u"http://news.example/"), 0);       // allowed
  EXPECT_EQ(Connect(u"https://bank.example/"), 0);      // sent with its own scheme
  const std::size_t asked = cloud::RecordedUrlQueries().size();
  EXPECT_EQ(Connect(u"http://news.example/"), 0);       // again: from the URL cache, unasked
  EXPECT_EQ(cloud::RecordedUrlQueries().size(), asked);
  std::vector<std::u16string> urls;
  for (const auto& q : cloud::RecordedUrlQueries()) urls.push_back(q.url);
  EXPECT_EQ(urls, (std::vector<std::u16string>{u"http://phish.example/login", u"http://news.example/",
                                               u"https://bank.example/"}));
  // A product program is trusted and allowed without a query.
  EXPECT_EQ(Connect(u"http://phish.example/login", win::ProductProgramFolder() + u"updater.exe"), 2);
  EXPECT_EQ(cloud::RecordedUrlQueries().size(), asked);

  ASSERT_EQ(engine_->Stop(), 1);
  EXPECT_EQ(win::CountStandInCalls(*machine_, "VEZoduDadozor.dll", "NmUninit"), 1u);
  EXPECT_EQ(Connect(u"http://news.example/"), -1);  // the plug-in's thread is gone
  EXPECT_EQ(engine_->UnInit(), 1);
}

TEST_F(NetworkRoadTest, WithoutAnEarlyRequestNothingStartsTheNetworkPlugin) {
  ASSERT_EQ(engine_->Init(), 1);
  ASSERT_EQ(engine_->Start(), 1);
  EXPECT_EQ(engine_->network_started_.load(), 0);
  EXPECT_TRUE(vezodudadozor::Calls().empty());
  EXPECT_EQ(Connect(u"http://news.example/"), -1);
  ASSERT_EQ(engine_->Stop(), 1);
  EXPECT_EQ(engine_->UnInit(), 1);
}

}  // namespace
