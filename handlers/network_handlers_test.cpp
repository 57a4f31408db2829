// The URL check and the network process handler on a machine with the network plug-in
// stand-in (through the network client singleton) and the cloud stand-in answering URLs.
#include "handlers/network_handlers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "drivers/net_driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/match_context.h"
#include "engine/object_info.h"
#include "foundation/codec/driver_events.h"
#include "foundation/sign/md5_hlp.h"
#include "foundation/sign/trojan_cache.h"
#include "handlers/acting_process.h"
#include "platform/libs/cloud/cloud_service.h"
#include "platform/libs/com_server/test_file.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/libs/vezodudadozor/vezodudadozor.h"
#include "platform/libs/wexcache/wexcache.h"
#include "platform/win/machine.h"
#include "scan/cloud_database.h"

namespace {

std::u16string Folder() { return fshelper::PathHelper::GetAppFolder(); }

// The process ids that the network client was told to trust.
std::vector<std::uint32_t> TrustedIds() {
  std::vector<std::uint32_t> ids;
  for (const auto& c : vezodudadozor::Controls()) {
    if (c.code != 3 || c.data.size() != 4) continue;
    std::uint32_t pid = 0;
    std::memcpy(&pid, c.data.data(), 4);
    ids.push_back(pid);
  }
  return ids;
}

std::u16string Text(const char16_t* field) { return std::u16string(field); }

class NetworkHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vezodudadozor::Reset();
    vezodudadozor::Register(*machine_);
    ASSERT_EQ(CNetDriverMgr::Instance()->Init(0), win::S_OK);
    ASSERT_TRUE(EnableCloudCaches());
    cloud::ClearRecordedUrlQueries();
    engine_->network_started_ = 1;
  }
  void TearDown() override {
    cloud::Stop();
    CNetDriverMgr::Instance()->Uninit(0);
    vezodudadozor::Reset();
  }

  static cloud::UrlAnswer Answer(std::u16string url, int type, int level, std::u16string text, int value = 0) {
    cloud::UrlAnswer a;
    a.url = std::move(url);
    a.type = type;
    a.level = level;
    a.value = value;
    a.text = std::move(text);
    return a;
  }

  // A network event of `process` (pid 2200) opening `url` at `address`, decided by the URL check.
  struct UrlRun {
    int result = 0;
    int verdict = -1;
    std::int32_t kind = 0;
    std::int32_t level = 0;
    std::int32_t prompt_pending = 0;
    DriverEventType2 record{};
  };
  UrlRun CheckUrl(const std::u16string& url, const std::u16string& address = u"93.184.216.34:80",
                  const std::u16string& process = u"C:\\Browser\\browser.exe") {
    UrlRun run;
    run.record.thread_id = 0x51;
    run.record.process_id = 2200;
    CopyRecordPath(run.record.image_path, process);
    CopyRecordPath(run.record.value_name, url);
    CopyRecordPath(run.record.value_data, address);
    HipsEvent event;
    event.type = kEventRegistry;
    event.record = &run.record;
    MatchContext match;
    match.objects = new EventObjectSet;
    match.objects->objects[1] = new ObjectInfo(kRoleSubject, process, 2200);
    run.result = UrlCheckHandler(nullptr, nullptr, engine_.get(), &event, &run.verdict, &match);
    run.kind = match.kind;
    run.level = match.level;
    run.prompt_pending = match.prompt_pending;
    return run;
  }

  win::ScopedMachine machine_;
  std::unique_ptr<CBulwark> engine_ = std::make_unique<CBulwark>();
};

TEST_F(NetworkHandlersTest, UrlEventsAreAllowedAtOnceWhileMonitoringIsNotStarted) {
  engine_->network_started_ = 0;
  const UrlRun run = CheckUrl(u"http://phish.example/");
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.verdict, 0);
  EXPECT_EQ(run.kind, kMatchAllowed);
  EXPECT_TRUE(cloud::RecordedUrlQueries().empty());
  // So is an event without a record.
  MatchContext match;
  int verdict = 1;
  EXPECT_EQ(UrlCheckHandler(nullptr, nullptr, engine_.get(), nullptr, &verdict, &match), 1);
  EXPECT_EQ(verdict, 0);
}

TEST_F(NetworkHandlersTest, AProgramInTheProgramFolderIsTrustedAndAllowedWithoutAQuery) {
  const UrlRun inside = CheckUrl(u"http://a.example/", u"1.2.3.4:80", Folder() + u"browser.exe");
  EXPECT_EQ(inside.result, 1);
  EXPECT_EQ(inside.verdict, 2);
  EXPECT_EQ(inside.kind, kMatchAllowed);
  EXPECT_EQ(TrustedIds(), std::vector<std::uint32_t>{2200});
  EXPECT_TRUE(cloud::RecordedUrlQueries().empty());
  // A folder whose name only begins like the program folder's is not inside it.
  std::u16string beside = Folder();
  beside.back() = u'X';
  ASSERT_TRUE(cloud::Start(*machine_, {{Answer(u"http://a.example/", 1, 0, u"")}, {}}));
  const UrlRun outside = CheckUrl(u"http://a.example/", u"1.2.3.4:80", beside + u"\\browser.exe");
  EXPECT_EQ(outside.verdict, 0);
  EXPECT_EQ(cloud::RecordedUrlQueries().size(), 1u);
  EXPECT_EQ(TrustedIds().size(), 1u);
}

TEST_F(NetworkHandlersTest, TheUrlGetsHttpOnlyWithoutASchemeAndTheHostIsSentAsAnAddress) {
  cloud::CloudTable table;
  for (const char16_t* url : {u"http://plain.example/a", u"HTTP://CAPS.EXAMPLE/", u"https://secure.example/",
                              u"ftp://files.example/", u"http://h.example/"}) {
    table.urls.push_back(Answer(url, 1, 0, u""));
  }
  ASSERT_TRUE(cloud::Start(*machine_, table));
  struct Case {
    std::u16string url, address;
    std::u16string sent;  // what reaches the cloud and stands in the record
    std::uint32_t address_bytes;  // 0: none sent
  };
  const std::uint8_t ip[4] = {93, 184, 216, 34};
  std::uint32_t ip_bytes = 0;
  std::memcpy(&ip_bytes, ip, 4);
  const Case cases[] = {
      {u"plain.example/a", u"93.184.216.34:80", u"http://plain.example/a", ip_bytes},
      {u"HTTP://CAPS.EXAMPLE/", u"93.184.216.34", u"HTTP://CAPS.EXAMPLE/", ip_bytes},  // no colon: the whole host
      {u"https://secure.example/", u"secure.example:443", u"https://secure.example/", 0},  // not an address
      {u"ftp://files.example/", u"255.255.255.255:21", u"ftp://files.example/", 0},
      {u"http://h.example/", u"", u"http://h.example/", 0},
  };
  for (const Case& c : cases) {
    cloud::ClearRecordedUrlQueries();
    const UrlRun run = CheckUrl(c.url, c.address);
    const std::string what(c.url.begin(), c.url.end());
    EXPECT_EQ(run.result, 1) << what;
    EXPECT_EQ(Text(run.record.value_name), c.sent) << what;
    const auto queries = cloud::RecordedUrlQueries();
    ASSERT_EQ(queries.size(), 1u) << what;
    EXPECT_EQ(queries[0].url, c.sent) << what;
    EXPECT_EQ(queries[0].has_address ? queries[0].address : 0u, c.address_bytes) << what;
  }
}

TEST_F(NetworkHandlersTest, TheReplyTypeDecidesOrPreparesAPrompt) {
  cloud::CloudTable table;
  table.urls = {Answer(u"http://t1/", 1, 0, u""),          Answer(u"http://t2/", 2, 1, u"phishing"),
                Answer(u"http://t3/", 3, 2, u"ask", 0x4242), Answer(u"http://t3zero/", 3, 0, u""),
                Answer(u"http://t4/", 4, 1, u"tip"),         Answer(u"http://t5/", 5, 1, u"tip block"),
                Answer(u"http://t9/", 9, 1, u"")};
  ASSERT_TRUE(cloud::Start(*machine_, table));
  struct Case {
    const char16_t* url;
    int result, verdict;
    std::int32_t kind, prompt_pending;
  };
  const Case cases[] = {
      {u"http://t1/", 1, 0, kMatchAllowed, 0},       {u"http://t2/", 1, 1, kMatchBlocked, 0},
      {u"http://t3/", 0, -1, kMatchPrompt, 1},       {u"http://t3zero/", 0, -1, kMatchUndecided, 0},
      {u"http://t4/", 0, 0, kMatchNotifyTip, 1},     {u"http://t5/", 0, 1, kMatchNotifyTipBlock, 1},
      {u"http://t9/", 0, -1, kMatchUndecided, 0},
  };
  for (const Case& c : cases) {
    const UrlRun run = CheckUrl(c.url, u"10.0.0.1:8080");
    const std::u16string url(c.url);
    const std::string what(url.begin(), url.end());
    EXPECT_EQ(run.result, c.result) << what;
    EXPECT_EQ(run.verdict, c.verdict) << what;  // -1: left as it was
    EXPECT_EQ(run.kind, c.kind) << what;
    EXPECT_EQ(run.prompt_pending, c.prompt_pending) << what;
    EXPECT_EQ(Text(run.record.key_path), u"10.0.0.1:8080") << what;
  }
  // Type 3: the level and the reply's value over the record's first word; the label with the host.
  const UrlRun prompt = CheckUrl(u"http://t3/", u"10.0.0.1:8080");
  EXPECT_EQ(prompt.level, 2);
  EXPECT_EQ(prompt.record.thread_id, 0x4242u);
  EXPECT_EQ(Text(prompt.record.value_data), u"10.0.0.1\uFF08ask\uFF09");
  EXPECT_EQ(Text(CheckUrl(u"http://t1/", u"10.0.0.1:8080").record.value_data), u"10.0.0.1");
}

TEST_F(NetworkHandlersTest, AnUnansweredQueryAllows) {
  ASSERT_TRUE(cloud::Start(*machine_, {}));
  const UrlRun run = CheckUrl(u"http://nobody-knows.example/");
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.verdict, 0);
  EXPECT_EQ(run.kind, kMatchAllowed);
}

TEST_F(NetworkHandlersTest, TheUrlCheckLeavesADecidedOrNonNetworkEventAlone) {
  MatchContext match;
  match.kind = kMatchBlocked;
  HipsEvent event;
  int verdict = 1;
  EXPECT_EQ(UrlCheckHandler(nullptr, nullptr, engine_.get(), &event, &verdict, &match), 0);
  match.kind = kMatchUndecided;
  DriverEventType3 file{};
  CopyRecordPath(file.image_path, u"C:\\Tools\\x.exe");
  event.type = kEventFile;
  event.record = &file;
  EXPECT_EQ(UrlCheckHandler(nullptr, nullptr, engine_.get(), &event, &verdict, &match), 0);
  EXPECT_EQ(verdict, 1);
  EXPECT_TRUE(cloud::RecordedUrlQueries().empty());
}

// A started process (pid 3300) of `command`, started by `parent`.
int StartProcess(CBulwark* engine, const std::u16string& command, const std::u16string& started_path,
                 const std::u16string& parent, std::int32_t kind = kMatchUndecided) {
  DriverEventType0 record{};
  record.process_id = 1640;
  CopyRecordPath(record.image_path, parent);
  record.target_process_id = 3300;
  CopyRecordPath(record.target_image_path, command);
  HipsEvent event;
  event.type = kEventProcess;
  event.record = &record;
  MatchContext match;
  match.kind = kind;
  match.objects = new EventObjectSet;
  match.objects->objects[0] = new ObjectInfo(kRoleObject, started_path, 3300);
  match.objects->objects[1] = new ObjectInfo(kRoleSubject, parent, 1640);
  int verdict = 0;
  return NetworkProcessHandler(nullptr, nullptr, engine, &event, &verdict, &match);
}

NetProcessItem NamedItem(const std::u16string& name) {
  NetProcessItem item;
  item.FileName = name;
  return item;
}

TEST_F(NetworkHandlersTest, AStartedProcessIsTrustedUnlessAMonitoredItemMatches) {
  const std::u16string updater = u"C:\\Tools\\updater.exe";
  ASSERT_TRUE(com_server::WriteMachineFile(updater, "MZ updater"));
  const std::u16string explorer = u"C:\\Windows\\explorer.exe";

  EXPECT_EQ(StartProcess(engine_.get(), u"\"" + updater + u"\" /silent", updater, explorer), 0);
  EXPECT_TRUE(TrustedIds().empty());  // neither known nor listed

  engine_->network_policy_.trusted = {NamedItem(u"UPDATER.EXE")};
  StartProcess(engine_.get(), updater, updater, explorer);
  EXPECT_EQ(TrustedIds(), std::vector<std::uint32_t>{3300});

  // Monitored wins over trusted and over the known-file cache.
  vezodudadozor::Reset();
  wexcache::Register(*machine_);
  ASSERT_TRUE(CTroJanCache::Instance()->Load());
  char16_t hex[33] = {};
  ASSERT_NE(GetFileMD5HexLower(updater.c_str(), hex), 0);
  wexcache::SetKnownFile(*machine_, std::string(hex, hex + 32), 1);
  NetProcessItem by_parent = NamedItem(u"explorer.exe");
  by_parent.Process_Type = 1;
  engine_->network_policy_.monitored = {by_parent};
  StartProcess(engine_.get(), updater, updater, explorer);
  EXPECT_TRUE(TrustedIds().empty());
  // Known as clean and not monitored: trusted.
  engine_->network_policy_.monitored.clear();
  engine_->network_policy_.trusted.clear();
  StartProcess(engine_.get(), updater, updater, explorer);
  EXPECT_EQ(TrustedIds(), std::vector<std::uint32_t>{3300});
  CTroJanCache::Instance()->Unload();
}

TEST_F(NetworkHandlersTest, AStartedProgramOfTheProgramFolderIsTrustedAtOnce) {
  const std::u16string tray = Folder() + u"tray.exe";
  const std::u16string quoted = u"\"" + tray + u"\" /min";
  StartProcess(engine_.get(), quoted, tray, u"C:\\Windows\\explorer.exe");
  EXPECT_EQ(TrustedIds(), std::vector<std::uint32_t>{3300});
  // Nothing while monitoring is off or the event is decided already.
  vezodudadozor::Reset();
  StartProcess(engine_.get(), quoted, tray, u"C:\\Windows\\explorer.exe", kMatchBlocked);
  engine_->network_started_ = 0;
  StartProcess(engine_.get(), quoted, tray, u"C:\\Windows\\explorer.exe");
  EXPECT_TRUE(TrustedIds().empty());
}

}  // namespace
