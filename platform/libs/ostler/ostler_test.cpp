// The decision-log and user-choice stand-in, reached as the engine reaches it: loaded by name
// through the machine's module loader, its objects made by its exports.
#include "platform/libs/ostler/ostler.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <cstring>
#include <string>

#include "engine/hips_event.h"
#include "engine/sibling_interfaces.h"
#include "platform/libs/ostler/machine_access.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/utf8.h"

namespace {

// Every test gets a fresh fixture, and so a machine of its own with nothing logged or chosen by an
// earlier test. The objects are reached only through the four exports that SetUp resolves.
class OstlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ostler::Register(*machine_);
    library_ = win::LoadLibraryW(u"C:\\Program Files\\Varnholt\\antivirus\\Ostler.dll");
    ASSERT_NE(library_, nullptr);
    // GetProcAddress gives an untyped address, so the compiler cannot check these casts: each
    // function type must match its export exactly. The assertion after the four lookups stops the
    // test before a null pointer is called.
    create_store_ = reinterpret_cast<CreateHipsUserChoosePolicyFn>(
        win::GetProcAddress(library_, "CreateHipsUserChoosePolicy"));
    delete_store_ = reinterpret_cast<DeleteHipsUserChoosePolicyFn>(
        win::GetProcAddress(library_, "DeleteHipsUserChoosePolicy"));
    create_log_ = reinterpret_cast<CreateLogDataBaseInterfaceFn>(
        win::GetProcAddress(library_, "CreateLogDataBaseInterface"));
    delete_log_ = reinterpret_cast<DeleteLogDataBaseInterfaceFn>(
        win::GetProcAddress(library_, "DeleteLogDataBaseInterface"));
    ASSERT_TRUE(create_store_ && delete_store_ && create_log_ && delete_log_);
  }
  // TearDown runs before the fixture's members are destroyed, so the library is released while its
  // machine still exists.
  void TearDown() override { win::FreeLibrary(library_); }

  // A record as the engine fills it; texts longer than their field are written unterminated.
  static void PutText(std::uint8_t* record, std::uint32_t offset, const std::string& text) {
    // A 300-byte text fills all 260 bytes and leaves no terminator. A shorter text gets none from
    // here either and relies on the caller having zeroed the record.
    std::memcpy(record + offset, text.data(), std::min<std::size_t>(text.size(), 260));
  }

  win::ScopedMachine machine_;
  win::HMODULE library_ = nullptr;
  CreateHipsUserChoosePolicyFn create_store_ = nullptr;
  DeleteHipsUserChoosePolicyFn delete_store_ = nullptr;
  CreateLogDataBaseInterfaceFn create_log_ = nullptr;
  DeleteLogDataBaseInterfaceFn delete_log_ = nullptr;
};

TEST_F(OstlerTest, LogsDecisionsWithTheEventsThreadAndTarget) {
  ILogDataBase* log = nullptr;
  ASSERT_EQ(create_log_(&log), 1);
  ASSERT_NE(log, nullptr);
  ASSERT_EQ(log->Open(u"C:\\ProgramData\\Varnholt\\RtpLogData.db"), 1);

  // The other elements stay 0, so the 77 read back below can only have come from the first one.
  std::uint32_t record[4] = {77, 0, 0, 0};  // the acting thread's id comes first
  HipsEvent event;
  event.type = kEventFile;
  event.access_mask = 0x10;
  event.record = record;
  const char16_t target[] = u"C:\\Users\\Public\\x.txt";
  // The size counts the terminator too: 21 characters and the zero make 22 units, or 44 bytes.
  std::memcpy(event.target, target, sizeof(target));
  EXPECT_EQ(log->LogDecision(&event, u"File.Write", 2), 1);
  EXPECT_EQ(log->LogDecision(nullptr, u"File.Write", 1), 0);

  // The log object is still open here, so a row must be readable without deleting the object
  // first. Finding exactly one row also shows that the call with a null event added nothing.
  const auto rows = ostler::ReadDecisionLog();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].event_type, kEventFile);
  EXPECT_EQ(rows[0].access_mask, 0x10u);
  EXPECT_EQ(rows[0].thread_id, 77u);
  EXPECT_EQ(rows[0].target, target);
  EXPECT_EQ(rows[0].group, u"File.Write");
  EXPECT_EQ(rows[0].kind, 2);
  EXPECT_EQ(delete_log_(&log), 1);
  EXPECT_EQ(log, nullptr);
}

// Another program holding the database's write lock: each logged decision used to wait out the
// busy time-out on the deciding thread and then lose its row in silence.
TEST_F(OstlerTest, ALockedLogNeverHoldsUpADecisionAndCountsWhatItDrops) {
  ILogDataBase* log = nullptr;
  ASSERT_EQ(create_log_(&log), 1);
  ASSERT_EQ(log->Open(u"C:\\ProgramData\\Varnholt\\RtpLogData.db"), 1);
  sqlite3* other = nullptr;
  const auto file = ostler::HostPathOf(*ostler::DatabasePath());
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(sqlite3_open(file->c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  std::uint32_t record[4] = {5, 0, 0, 0};
  HipsEvent event;
  event.type = kEventFile;
  event.record = record;
  const std::uint64_t dropped_before = ostler::DroppedDecisionRows();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(log->LogDecision(&event, u"File.Write", 1), 1) << i;
  // The writer gives up on each batch after the busy time-out; generous for a loaded machine.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (ostler::DroppedDecisionRows() < dropped_before + 10 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ostler::DroppedDecisionRows(), dropped_before + 10);

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  record[0] = 6;
  EXPECT_EQ(log->LogDecision(&event, u"File.Write", 2), 1);
  const auto rows = ostler::ReadDecisionLog();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].thread_id, 6u);
  EXPECT_EQ(ostler::DroppedDecisionRows(), dropped_before + 10);
  EXPECT_EQ(delete_log_(&log), 1);
}

TEST_F(OstlerTest, StoresChoicesByTheirTextsWithoutRegardToAsciiCase) {
  IHipsUserChoosePolicy* store = nullptr;
  ASSERT_EQ(create_store_(&store), 1);
  ASSERT_NE(store, nullptr);

  struct Case {
    const char* name;
    std::string subject;      // as written into the record
    std::u16string lookup;    // as a caller asks for it
  };
  const std::string full(300, 'a');  // longer than its field: cut at 259 bytes
  // 150 two-byte and 100 three-byte characters, written as a producer that cut the bytes at
  // the field's end did: the one cuts inside a character at 259 bytes, the other on a boundary.
  std::string acutes, euros;
  for (int i = 0; i < 150; ++i) acutes += "\xC3\xA9";
  for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
  const Case cases[] = {
      {"plain", "C:\\Tools\\App.exe", u"c:\\TOOLS\\app.EXE"},
      {"quote and comment", "C:\\x'; DROP TABLE choices; --", u"C:\\X'; DROP TABLE CHOICES; --"},
      {"field full", full, std::u16string(259, u'A')},
      {"field full, longer look-up", full, std::u16string(300, u'a')},
      {"non-ASCII cut inside a character", acutes, KVStringUtils::Utf8ToWString(acutes)},
      {"non-ASCII cut on a boundary", euros, KVStringUtils::Utf8ToWString(euros)},
  };
  for (const Case& c : cases) {
    std::uint8_t record[user_choice::kSize] = {};
    PutText(record, user_choice::kOffSubject, c.subject);
    PutText(record, user_choice::kOffGroup, "Process.Start");
    PutText(record, user_choice::kOffObject, "C:\\Windows\\notepad.exe");
    record[user_choice::kOffPolicyValidType] = 2;
    record[user_choice::kOffAllow] = 1;
    EXPECT_EQ(store->AddChoice(record), 1) << c.name;
    int answer = 2;
    EXPECT_EQ(store->FindChoice(c.lookup.c_str(), u"PROCESS.START", u"c:\\windows\\NOTEPAD.exe",
                                2, &answer),
              1)
        << c.name;
    EXPECT_EQ(answer, 0) << c.name;  // allow

    // The same key again replaces the choice.
    record[user_choice::kOffAllow] = 0;
    EXPECT_EQ(store->AddChoice(record), 1) << c.name;
    answer = 2;
    EXPECT_EQ(store->FindGroupChoice(u"Process.Start", c.lookup.c_str(),
                                     u"C:\\Windows\\notepad.exe", 0, 2, &answer),
              1)
        << c.name;
    EXPECT_EQ(answer, 1) << c.name;  // block
  }

  int answer = 2;
  EXPECT_EQ(store->FindChoice(u"C:\\Tools\\App.exe", u"Process.Start", u"C:\\Windows\\notepad.exe",
                              3, &answer),
            0);
  EXPECT_EQ(store->FindChoice(u"C:\\Other.exe", u"Process.Start", u"C:\\Windows\\notepad.exe", 2,
                              &answer),
            0);
  EXPECT_EQ(store->FindChoice(nullptr, u"Process.Start", u"x", 2, &answer), 0);
  EXPECT_EQ(answer, 2);
  EXPECT_EQ(store->AddChoice(nullptr), 0);
  EXPECT_EQ(delete_store_(&store), 1);
  EXPECT_EQ(store, nullptr);
}

}  // namespace
