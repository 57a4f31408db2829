/*
 * Exercises the file and URL answer caches and the manager's cache lookup against real SQLite
 * files on a simulated machine. The fixture builds an event from an actor, a target and one
 * ancestor; the tests store answers for it, then look them up by key, delete them or make the
 * database unusable. Both caches are process-wide singletons, so a path, switch or timeout changed
 * by one test outlives it unless something sets it back. A result of 1 means that a row was found
 * or a statement ran, 0 that no row was given or the call was skipped or failed.
 */
#include "scan/cloud_database.h"

#include <sqlite3.h>

#include <memory>

#include <gtest/gtest.h>

#include "engine/match_context.h"
#include "engine/object_info.h"
#include "platform/libs/cloud/cloud_service.h"
#include "platform/win/clock.h"
#include "platform/win/machine.h"
#include "scan/cloud_heartbeat.h"
#include "scan/cloud_manager.h"
#include "scan/cloud_test_support.h"

namespace {

using cloud_test::ContentWithHighDigest;
using cloud_test::Md5Of;
using cloud_test::WriteMachineFile;

// A machine with both caches switched on, three files and the event records of a process
// (with one ancestor) acting on a file.
class CloudDataBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnableCloudCaches());
    // The actor is chosen so that its path checksum is above 0x80000000 and both halves of its
    // digest are negative, which makes the key columns carry values that a wrong sign conversion
    // would spoil.
    actor_path_ = cloud_test::PathWithHighChecksum(u"C:\\Tools\\actor", u".exe");
    WriteMachineFile(actor_path_, actor_bytes_);
    WriteMachineFile(target_path_, "target data");
    WriteMachineFile(parent_path_, "the parent");

    objects_.objects[0] = new ObjectInfo(kRoleObject, target_path_, -1);
    objects_.objects[1] = new ObjectInfo(kRoleSubject, actor_path_, -1);
    parent_ = std::make_unique<ObjectInfo>(kRoleSubject, parent_path_, -1);
    KnowDigest(objects_.objects[0], "target data");
    KnowDigest(objects_.objects[1], actor_bytes_);
    KnowDigest(parent_.get(), "the parent");
    // Slot 2 links the ancestor whose path Answer() also stores. The link is a plain pointer, so
    // parent_ must stay alive while linked_ is used.
    linked_.sub_results[2] = std::make_unique<CloudSubResult>();
    linked_.sub_results[2]->object = parent_.get();
    query_.monitor_item_id = 1003;
    query_.objects = &objects_;
  }
  void TearDown() override {
    cloud::Stop();
    ClearEventObjects(&objects_);
    // The singletons outlive the fixture, so the 50 ms that the lock test sets would otherwise
    // carry over into later tests.
    CCloudDataBase::Instance()->set_busy_timeout_ms(CSqlLiteConnection::kDefaultBusyTimeoutMs);
    CURLCloudDataBase::Instance()->set_busy_timeout_ms(CSqlLiteConnection::kDefaultBusyTimeoutMs);
  }

  static void KnowDigest(ObjectInfo* record, const std::string& bytes) {
    // The digest and its two flags are set together, so the record says both that a lookup was
    // made and that it gave a value.
    record->md5 = Md5Of(bytes);
    record->flags |= object_flags::kMd5LookedUp | object_flags::kMd5Known;
  }

  cloud::FileAnswer Answer() const {
    cloud::FileAnswer a;
    // Item, subject, object and ancestor repeat what SetUp puts into the query. Changing one side
    // alone turns the expected hits into misses.
    a.item = 1003;
    a.subject = actor_path_;
    a.object = target_path_;
    a.ancestors = {parent_path_};
    a.type = 2;
    a.result_kind = 1;
    a.level = 3;
    // A negative value and a number above 0x7FFFFFFF show that signed and unsigned columns both
    // come back unchanged.
    a.value = -7;
    a.tip_number = 0x90000001u;
    a.kept_number = 42;
    a.text = u"stored answer";
    a.expiry = win::_time64(nullptr) + 3600;
    // The first number of each entry is its slot. Slots 0 and 2 are filled and slot 1 stays empty,
    // so the count of 2 is not the highest slot in use.
    a.sub_results = {{0, 5, 1, 2, u"target", u"<FileCfg Desc=\"d\"/>"}, {2, 1, 0, 0, u"parent", u""}};
    return a;
  }

  // Writes the answers as the cloud stand-in does before the engine loads.
  void Store(std::vector<cloud::FileAnswer> answers) {
    cloud::CloudTable table;
    table.files = std::move(answers);
    // The stored rows survive the stop and are read from the database afterwards. A failed
    // assertion here leaves only this helper, not the calling test.
    ASSERT_TRUE(cloud::Start(*machine_, table));
    cloud::Stop();
  }

  int Lookup(int type, CloudCacheRecord* row) {
    // The type stays in query_ after the call. linked_ goes in as the source of the ancestor,
    // while the answer is written to the separate row.
    query_.type = type;
    return CCloudDataBase::Instance()->Lookup(query_, linked_, row);
  }

  // Declared before the other members, so it is built first and destroyed last, after the records
  // that were made on it.
  win::ScopedMachine machine_;
  std::string actor_bytes_ = ContentWithHighDigest("actor program ");
  std::u16string actor_path_;
  std::u16string target_path_ = u"C:\\Data\\target.dat";
  std::u16string parent_path_ = u"C:\\Tools\\parent.exe";
  EventObjectSet objects_;
  std::unique_ptr<ObjectInfo> parent_;
  CloudCacheRecord linked_;
  CloudQuery query_;
};

TEST_F(CloudDataBaseTest, EachLookupTypeFindsTheStoredRowByItsKeys) {
  // These check the test data itself: without a large checksum and two negative digest halves the
  // loop below would pass without covering the sign cases.
  ASSERT_GT(cloud_cache::PathChecksum(actor_path_), 0x80000000u);
  ASSERT_LT(cloud_cache::DigestHalf(Md5Of(actor_bytes_), 0), 0);
  ASSERT_LT(cloud_cache::DigestHalf(Md5Of(actor_bytes_), 1), 0);
  // One answer, so that its expiry is not read again from a clock that moved on a second.
  const cloud::FileAnswer stored = Answer();
  Store({stored});
  for (int type = 1; type <= 4; ++type) {
    CloudCacheRecord row;
    ASSERT_EQ(Lookup(type, &row), 1) << type;
    EXPECT_EQ(row.type, 2) << type;
    EXPECT_EQ(row.result_kind, 1) << type;
    EXPECT_EQ(row.level, 3) << type;
    EXPECT_EQ(row.value, -7) << type;
    EXPECT_EQ(row.tip_number, 0x90000001u) << type;
    EXPECT_EQ(row.kept_number, 42) << type;
    EXPECT_EQ(row.text, u"stored answer") << type;
    EXPECT_EQ(row.expiry, stored.expiry) << type;
    // The row number is what DeleteRow takes, so a lookup has to return the real one.
    EXPECT_GT(row.row_number, 0) << type;
    EXPECT_EQ(row.sub_result_count, 2) << type;
    ASSERT_NE(row.sub_results[0], nullptr) << type;
    EXPECT_EQ(row.sub_results[0]->kind, 5) << type;
    EXPECT_EQ(row.sub_results[0]->configuration, u"<FileCfg Desc=\"d\"/>") << type;
    ASSERT_NE(row.sub_results[2], nullptr) << type;
    EXPECT_EQ(row.sub_results[2]->name, u"parent") << type;
  }
  CloudCacheRecord row;
  // 0 and 5 lie just outside the valid types 1 to 4 and give no row even though the keys still
  // match.
  EXPECT_EQ(Lookup(0, &row), 0);
  EXPECT_EQ(Lookup(5, &row), 0);

  // Any key that differs misses: another item, another chain, another digest.
  struct Miss {
    const char* what;
    int type;
    std::function<void()> change;
  } misses[] = {
      {"item", 2, [this] { query_.monitor_item_id = 1004; }},
      {"no ancestor", 3, [this] { linked_.sub_results[2].reset(); }},
      {"actor digest", 4, [this] { objects_.objects[1]->md5[15] ^= 1; }},
      {"target digest", 1, [this] { objects_.objects[0]->md5[0] ^= 1; }},
  };
  for (const Miss& m : misses) {
    m.change();
    EXPECT_EQ(Lookup(m.type, &row), 0) << m.what;
  }
}

TEST_F(CloudDataBaseTest, TwoMatchingRowsAreNoAnswerAndExpiredRowsAreFound) {
  Store({Answer(), Answer()});
  CloudCacheRecord row;
  // Both rows carry the same keys, so neither can be preferred and the lookup reports nothing.
  EXPECT_EQ(Lookup(2, &row), 0);
  // The pair has to go first, or the next stored row would be one of three matches and again give
  // no answer.
  ASSERT_EQ(CCloudDataBase::Instance()->DeleteAll(), 1);

  cloud::FileAnswer expired = Answer();
  expired.expiry = win::_time64(nullptr) - 10;
  Store({expired});
  // The cache itself does not judge the expiry: a row that ended ten seconds ago is still
  // returned, and the caller has to compare the time.
  ASSERT_EQ(Lookup(2, &row), 1);
  EXPECT_LT(row.expiry, win::_time64(nullptr));
  // The result says that the delete statement ran, not that a row was removed.
  EXPECT_EQ(CCloudDataBase::Instance()->DeleteRow(row.row_number + 1000), 1);  // no such row
  EXPECT_EQ(CCloudDataBase::Instance()->DeleteRow(row.row_number), 1);
  CloudCacheRecord again;
  EXPECT_EQ(Lookup(2, &again), 0);

  // Switched off: the row delete is skipped, the delete of all rows still runs.
  Store({Answer()});
  CCloudDataBase::Instance()->set_enabled(false);
  // Lookups ignore the switch too, so the row is still found and its number can be used to show
  // that DeleteRow leaves it alone.
  ASSERT_EQ(Lookup(2, &row), 1);
  EXPECT_EQ(CCloudDataBase::Instance()->DeleteRow(row.row_number), 0);
  EXPECT_EQ(Lookup(2, &row), 1);
  EXPECT_EQ(CCloudDataBase::Instance()->DeleteAll(), 1);
  EXPECT_EQ(Lookup(2, &row), 0);
}

TEST_F(CloudDataBaseTest, UrlAnswersAreStoredOncePerDigestWithTheirTextCut) {
  CURLCloudDataBase* urls = CURLCloudDataBase::Instance();
  UrlQueryRequest request;
  request.url = u"http://example.test/";
  request.url_digest = Md5Of("http://example.test/");
  // Byte 7 is the highest byte of the first digest half, so this bit makes that half negative as a
  // signed 64-bit key.
  request.url_digest[7] |= 0x80;
  request.address = 0x8000000Au;
  request.query_time = 1000;
  UrlQueryReply reply;
  reply.level = 2;
  reply.type = 3;
  reply.value = 9;
  reply.text.fill(u'x');  // a caller's reply area without a terminator is cut at its 259th unit
  ASSERT_EQ(urls->Insert(request, reply), 1);
  reply.level = 1;
  ASSERT_EQ(urls->Insert(request, reply), 1);  // the same URL again replaces its row

  UrlQueryReply read;
  // The sequence is the caller's own: a lookup fills level, type, value and text but must leave
  // the 77 in place.
  read.sequence = 77;
  ASSERT_EQ(urls->Lookup(request, &read), 1);
  EXPECT_EQ(read.sequence, 77u);
  EXPECT_EQ(read.level, 1);
  EXPECT_EQ(read.type, 3);
  EXPECT_EQ(read.value, 9);
  EXPECT_EQ(std::u16string(read.text.data()), std::u16string(259, u'x'));

  UrlQueryRequest other = request;
  other.url_digest[0] ^= 1;
  EXPECT_EQ(urls->Lookup(other, &read), 0);
  urls->set_enabled(false);
  EXPECT_EQ(urls->Insert(other, reply), 0);
  // The switch goes back on before the last lookup, so that its miss shows that the refused insert
  // wrote nothing.
  urls->set_enabled(true);
  EXPECT_EQ(urls->Lookup(other, &read), 0);
}

TEST_F(CloudDataBaseTest, StoredTextsLongerThanTheReplyReadAs259Units) {
  const std::u16string path = CURLCloudDataBase::Instance()->path();
  // SQLite opens files of the host, so the machine path has to be translated before the test can
  // open the database directly.
  const std::optional<std::filesystem::path> host = win::HostPathOf(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(host->c_str(), &db), SQLITE_OK);
  const std::u16string text(300, u'y');
  sqlite3_stmt* stmt = nullptr;
  // The row is written past Insert, which would already cut the text, so that the cut made on
  // reading is tested by itself.
  ASSERT_EQ(sqlite3_prepare_v2(db, "insert into URL_CLOUD_CACHE (URL_MD5_LOW, URL_MD5_HIGH, LEVEL, TYPE, TIPTEXT) values (5, 6, 1, 2, ?)",
                               -1, &stmt, nullptr), SQLITE_OK);
  // The length is given in bytes: 300 units of two bytes make 600. SQLITE_TRANSIENT has SQLite
  // take its own copy of the text.
  sqlite3_bind_text16(stmt, 1, text.data(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  // The statement must be finalized first, because sqlite3_close refuses to close a connection
  // that still has one open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  UrlQueryRequest request;
  // Each half is read with its lowest byte first, so byte 0 gives the low key 5 and byte 8 the
  // high key 6, as in the inserted row.
  request.url_digest = {5, 0, 0, 0, 0, 0, 0, 0, 6};
  UrlQueryReply reply;
  ASSERT_EQ(CURLCloudDataBase::Instance()->Lookup(request, &reply), 1);
  EXPECT_EQ(std::u16string(reply.text.data()).size(), 259u);
  EXPECT_EQ(reply.type, 2);
}

TEST_F(CloudDataBaseTest, FilesThatCannotAnswerGiveNoRow) {
  CCloudDataBase* files = CCloudDataBase::Instance();
  CURLCloudDataBase* urls = CURLCloudDataBase::Instance();
  // Both paths are kept because the steps below point the singletons elsewhere and the last step
  // needs the real files again.
  const std::u16string file_path = files->path(), url_path = urls->path();
  UrlQueryRequest request;
  UrlQueryReply reply;
  CloudCacheRecord row;

  // An empty path: SQLite's temporary database holds no table; insert and row delete skip it.
  files->set_path(u"");
  urls->set_path(u"");
  for (int type = 1; type <= 4; ++type) EXPECT_EQ(Lookup(type, &row), 0) << type;
  EXPECT_EQ(urls->Insert(request, reply), 0);
  EXPECT_EQ(files->DeleteRow(1), 0);
  EXPECT_EQ(urls->Lookup(request, &reply), 0);

  // A database without the tables.
  files->set_path(u"C:\\Data\\empty.db");
  urls->set_path(u"C:\\Data\\empty.db");
  EXPECT_EQ(Lookup(2, &row), 0);
  EXPECT_EQ(files->DeleteAll(), 0);
  EXPECT_EQ(urls->Insert(request, reply), 0);

  // A file that is not a database reads as no row; switching the caches on replaces it.
  WriteMachineFile(file_path, std::string(4096, 'Z'));
  files->set_path(file_path);
  urls->set_path(url_path);
  EXPECT_EQ(Lookup(2, &row), 0);
  EXPECT_EQ(files->DeleteAll(), 0);
  ASSERT_TRUE(EnableCloudCaches());
  EXPECT_EQ(files->DeleteAll(), 1);
  Store({Answer()});
  EXPECT_EQ(Lookup(2, &row), 1);
}

TEST_F(CloudDataBaseTest, ALockHeldPastTheBusyTimeOutGivesNoRow) {
  Store({Answer()});
  CCloudDataBase* files = CCloudDataBase::Instance();
  CURLCloudDataBase* urls = CURLCloudDataBase::Instance();
  // A short timeout keeps the test from waiting the default time for each of the blocked calls.
  files->set_busy_timeout_ms(50);
  urls->set_busy_timeout_ms(50);
  sqlite3* holder = nullptr;
  sqlite3* url_holder = nullptr;
  ASSERT_EQ(sqlite3_open(win::HostPathOf(files->path())->c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_open(win::HostPathOf(urls->path())->c_str(), &url_holder), SQLITE_OK);
  // The exclusive transaction stays open on a second connection, so reads and writes by the caches
  // run into the lock until the rollback.
  ASSERT_EQ(sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(url_holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
  CloudCacheRecord row;
  UrlQueryRequest request;
  UrlQueryReply reply;
  EXPECT_EQ(Lookup(2, &row), 0);
  EXPECT_EQ(files->DeleteAll(), 0);
  EXPECT_EQ(urls->Insert(request, reply), 0);
  sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
  sqlite3_exec(url_holder, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  sqlite3_close(url_holder);
  // The same calls work once the locks are gone, which also shows that the failed DeleteAll
  // removed nothing.
  EXPECT_EQ(Lookup(2, &row), 1);
  EXPECT_EQ(urls->Insert(request, reply), 1);
}

}  // namespace

namespace {

// The manager's lookup: a valid answer is copied into the caller's record, whose sub-results
// keep their links; an expired one is deleted and gives no answer.
TEST_F(CloudDataBaseTest, TheManagersLookupCopiesValidAnswersAndDeletesExpiredOnes) {
  // LookupCache needs no Start: it works on the cache singleton, and this manager never gets a
  // timer thread.
  CCloudManager manager;
  Store({Answer()});
  query_.type = 0;
  EXPECT_EQ(manager.LookupCache(query_, &linked_), 0);
  query_.type = 2;
  // linked_ serves as input and output here: its ancestor link is part of the question, and the
  // answer is then copied into it.
  ASSERT_EQ(manager.LookupCache(query_, &linked_), 1);
  EXPECT_EQ(linked_.type, 2);
  EXPECT_EQ(linked_.level, 3);
  EXPECT_EQ(linked_.tip_number, 0x90000001u);
  EXPECT_EQ(linked_.text, u"stored answer");
  ASSERT_NE(linked_.sub_results[2], nullptr);
  EXPECT_EQ(linked_.sub_results[2]->object, parent_.get());
  EXPECT_EQ(linked_.sub_results[0], nullptr);  // only sub-results both records hold are filled
  ASSERT_EQ(CCloudDataBase::Instance()->DeleteAll(), 1);

  cloud::FileAnswer expired = Answer();
  expired.expiry = win::_time64(nullptr) - 10;
  Store({expired});
  EXPECT_EQ(manager.LookupCache(query_, &linked_), 0);
  CloudCacheRecord row;
  EXPECT_EQ(Lookup(2, &row), 0);  // the expired row is gone

  // The heartbeat's first action empties the cache.
  Store({Answer()});
  ASSERT_EQ(Lookup(2, &row), 1);
  CCloudHeartBeat heartbeat;
  const CCloudHeartBeat::Action clear = heartbeat.ActionOf(2);
  // An unregistered bit gives a null member pointer, which must not be called.
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ((heartbeat.*clear)(0, 0), 1);
  EXPECT_EQ(Lookup(2, &row), 0);
}

}  // namespace
