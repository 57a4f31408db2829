#include "scan/url_query.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/libs/cloud/cloud_service.h"
#include "platform/win/machine.h"
#include "scan/cloud_database.h"
#include "scan/cloud_test_support.h"
#include "foundation/text/utf8.h"
#include "platform/win/sync_objects.h"
#include "platform/win/waitable.h"

namespace {

// A machine with the URL cache switched on and a cloud stand-in that the test starts.
class UrlQueryTest : public ::testing::Test {
 protected:
  // The recorded packets are cleared because the tests check exact packet counts, which queries
  // from an earlier test would upset.
  void SetUp() override {
    ASSERT_TRUE(EnableCloudCaches());
    cloud::ClearRecordedUrlQueries();
  }
  void TearDown() override { cloud::Stop(); }

  // The request points at `url`, which must outlive it.
  static UrlQueryRequest Request(const std::u16string& url) {
    UrlQueryRequest r;
    r.url = url.c_str();
    r.url_digest = cloud_test::Md5Of(KVStringUtils::WStringToUtf8(url));
    return r;
  }
  static cloud::UrlAnswer Answer(const std::u16string& url, int type, int level, const std::u16string& text,
                                 std::uint32_t delay_ms = 0) {
    cloud::UrlAnswer a;
    a.url = url;
    a.type = type;
    a.level = level;
    // Derived from the type so that a test can tell the two fields apart: type 2 gives value 20.
    a.value = type * 10;
    a.text = text;
    a.delay_ms = delay_ms;
    return a;
  }

  win::ScopedMachine machine_;
};

TEST_F(UrlQueryTest, AnAnswerIsStoredAndTheNextQueryTakesItFromTheCacheWithoutAPacket) {
  const std::u16string url = u"http://phish.test/login";
  cloud::CloudTable table;
  table.urls = {Answer(url, 2, 1, u"phishing")};
  ASSERT_TRUE(cloud::Start(*machine_, table));
  // Ten seconds is only an upper limit, as the wait ends once the answer sets the event; it keeps
  // a slow machine from failing the test.
  CUrlQueryManager manager(10000);
  UrlQueryRequest request = Request(url);
  request.address = 0x0100000A;
  UrlQueryReply reply;
  ASSERT_EQ(manager.Query(&request, &reply), 1);
  EXPECT_EQ(reply.type, 2);
  EXPECT_EQ(reply.level, 1);
  EXPECT_EQ(reply.value, 20);
  EXPECT_EQ(std::u16string(reply.text.data()), u"phishing");
  // The request started with time 0, so a positive value shows that the query went past the cache.
  EXPECT_GT(request.query_time, 0);
  const auto sent = cloud::RecordedUrlQueries();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, url);
  EXPECT_EQ(sent[0].count, 4);
  EXPECT_EQ(sent[0].address, 0x0100000Au);  // 10.0.0.1 read back from the wire (01 00 00 0A)
  EXPECT_EQ(sent[0].url_digest, request.url_digest);
  EXPECT_EQ(reply.sequence, sent[0].sequence);

  cloud::Stop();  // the cache answers alone now
  UrlQueryReply cached;
  ASSERT_EQ(manager.Query(&request, &cached), 1);
  EXPECT_EQ(cached.type, 2);
  EXPECT_EQ(std::u16string(cached.text.data()), u"phishing");
  // Still one packet: the second query was answered without sending anything.
  EXPECT_EQ(cloud::RecordedUrlQueries().size(), 1u);
}

// Three ways to get no answer within 100 ms: an entry marked silent, a URL missing from the table,
// and an answer delayed by 400 ms.
TEST_F(UrlQueryTest, UnansweredQueriesEndAfterTheWaitWithNoWaiterLeft) {
  const std::u16string silent = u"http://silent.test/", unknown = u"https://unknown.test/", late = u"http://late.test/";
  cloud::UrlAnswer quiet = Answer(silent, 1, 0, u"");
  quiet.silent = true;
  cloud::CloudTable table;
  table.urls = {quiet, Answer(late, 1, 0, u"", 400)};
  ASSERT_TRUE(cloud::Start(*machine_, table));
  CUrlQueryManager manager(100);
  for (const std::u16string& url : {silent, unknown, late}) {
    UrlQueryRequest request = Request(url);
    UrlQueryReply reply;
    EXPECT_EQ(manager.Query(&request, &reply), 0);
    // Checked after each query, because the querying thread must take its waiter out of the map on
    // a timeout too.
    EXPECT_EQ(manager.WaiterCount(), 0u);
  }
  ASSERT_EQ(cloud::RecordedUrlQueries().size(), 3u);
  EXPECT_TRUE(cloud::RecordedUrlQueries()[2].answered);
  // 800 ms outlasts the 400 ms delay, so the late delivery happens while the manager still exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the late answer finds no waiter
  EXPECT_EQ(manager.WaiterCount(), 0u);
  UrlQueryRequest request = Request(late);
  UrlQueryReply reply;
  // Only `Query` inserts into the cache, and it had already returned 0, so the late answer cannot
  // get there.
  EXPECT_EQ(CURLCloudDataBase::Instance()->Lookup(request, &reply), 0);  // and is not stored
}

TEST_F(UrlQueryTest, WithoutACloudTheQueryWaitsOutTheDefaultTime) {
  CUrlQueryManager manager;
  EXPECT_EQ(manager.wait_ms(), 2000u);
  const std::u16string url = u"http://nobody.test/";
  UrlQueryRequest request = Request(url);
  UrlQueryReply reply;
  EXPECT_EQ(manager.Query(&request, &reply), 0);
  EXPECT_EQ(manager.WaiterCount(), 0u);
  EXPECT_TRUE(cloud::RecordedUrlQueries().empty());
}

TEST_F(UrlQueryTest, ALevelThreeAnswerIsNotStoredAndIsAskedAgain) {
  const std::u16string url = u"http://unsure.test/";
  cloud::CloudTable table;
  table.urls = {Answer(url, 3, 3, u"ask me")};
  ASSERT_TRUE(cloud::Start(*machine_, table));
  CUrlQueryManager manager(10000);
  // A fresh request and reply each round, and one more recorded packet each time, show that the
  // second answer came from the cloud again.
  for (int round = 1; round <= 2; ++round) {
    UrlQueryRequest request = Request(url);
    UrlQueryReply reply;
    ASSERT_EQ(manager.Query(&request, &reply), 1) << round;
    EXPECT_EQ(reply.level, 3) << round;
    EXPECT_EQ(cloud::RecordedUrlQueries().size(), static_cast<std::size_t>(round));
  }
}

TEST_F(UrlQueryTest, ConcurrentQueriesGetTheirOwnAnswers) {
  constexpr int kQueries = 16;
  std::vector<std::u16string> urls;
  cloud::CloudTable table;
  for (int i = 0; i < kQueries; ++i) {
    // Sixteen distinct URLs, from `sitea` to `sitep`. Each one is also its own answer text, so a
    // reply given to the wrong thread shows up.
    urls.push_back(u"http://site" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".test/");
    // Later queries are answered sooner, so answers cross in flight.
    table.urls.push_back(Answer(urls.back(), 1 + i % 5, i % 3, urls.back(), static_cast<std::uint32_t>((kQueries - i) * 10)));
  }
  ASSERT_TRUE(cloud::Start(*machine_, table));
  CUrlQueryManager manager(20000);
  // Sized before the threads start, so each thread writes its own element and nothing is
  // reallocated under them.
  std::vector<UrlQueryReply> replies(kQueries);
  std::vector<int> results(kQueries, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kQueries; ++i) {
    threads.emplace_back([&, i] {
      UrlQueryRequest request = Request(urls[static_cast<std::size_t>(i)]);
      results[static_cast<std::size_t>(i)] = manager.Query(&request, &replies[static_cast<std::size_t>(i)]);
    });
  }
  // The threads use the vectors and the manager by reference, so they are all joined before any
  // result is read.
  for (std::thread& t : threads) t.join();
  std::vector<std::uint32_t> sequences;
  for (int i = 0; i < kQueries; ++i) {
    const auto k = static_cast<std::size_t>(i);
    ASSERT_EQ(results[k], 1) << i;
    EXPECT_EQ(std::u16string(replies[k].text.data()), urls[k]) << i;
    // For example, query 7 expects type 1 + 7 % 5 = 3.
    EXPECT_EQ(replies[k].type, 1 + i % 5) << i;
    sequences.push_back(replies[k].sequence);
  }
  // `std::unique` only finds neighbouring duplicates, hence the sort; it returns the end when all
  // the numbers differ.
  std::sort(sequences.begin(), sequences.end());
  EXPECT_EQ(std::unique(sequences.begin(), sequences.end()), sequences.end());
  EXPECT_EQ(manager.WaiterCount(), 0u);
}

TEST_F(UrlQueryTest, RepliesAreTerminatedAtTheirLastUnitAndShortOrStrayAnswersAreDropped) {
  UrlQueryReply full;
  full.level = -1;
  // Fills all 260 units and leaves no terminator, so decoding has to put one in unit 259.
  full.text.fill(u'z');
  std::uint8_t bytes[kUrlQueryReplySize];
  EncodeUrlQueryReply(full, bytes);
  UrlQueryReply read;
  ASSERT_TRUE(DecodeUrlQueryReply(bytes, sizeof bytes, &read));
  EXPECT_EQ(read.level, -1);
  EXPECT_EQ(std::u16string(read.text.data()).size(), 259u);
  // One byte short, 535 instead of 536, is enough to be refused.
  EXPECT_FALSE(DecodeUrlQueryReply(bytes, sizeof bytes - 1, &read));

  CUrlQueryManager manager(100);
  auto* waiter = new CUrlQueryManager::Waiter;
  waiter->event = win::CreateEventW(nullptr, 1, 0, nullptr);
  waiter->reply.sequence = 5;
  ASSERT_EQ(manager.RegisterWaiter(waiter), 1);
  // Lives on the stack, so it must not get into the map, where `TakeWaiter` without an output
  // would delete it.
  CUrlQueryManager::Waiter twin;
  twin.reply.sequence = 5;
  EXPECT_EQ(manager.RegisterWaiter(&twin), 0);
  manager.DeliverAnswer(6, bytes, sizeof bytes);  // no waiter: dropped
  manager.DeliverAnswer(5, bytes, 100);           // too short: dropped
  // A wait of 0 only polls the event, which neither dropped answer may have set.
  EXPECT_EQ(win::WaitForSingleObject(waiter->event, 0), win::WAIT_TIMEOUT);
  // These bytes carry sequence 0, which replaces the 5 in the waiter's reply. The map key is still
  // 5, so the waiter is found below.
  manager.DeliverAnswer(5, bytes, sizeof bytes);
  EXPECT_EQ(win::WaitForSingleObject(waiter->event, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(waiter->reply.level, -1);
  // Closes the event and deletes the waiter, so `waiter` must not be used after this.
  EXPECT_EQ(manager.TakeWaiter(5, nullptr), 1);  // freed
  EXPECT_EQ(manager.TakeWaiter(5, nullptr), 0);
}

}  // namespace
