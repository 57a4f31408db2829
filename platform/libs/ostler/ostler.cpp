/*
 * Offers four exported functions through the machine's module loader that make and delete two
 * kinds of object: a decision log and a store of the user's choices, both kept in SQLite. Logged
 * decisions pass through a writer's queue and reach the file later, while choices are written and
 * looked up directly on the caller's thread. ReadDecisionLog therefore flushes the writers before
 * it reads the rows back. All objects share one list of recorded calls and one count of live
 * objects, and each object guards its own state with its own mutex.
 */
#include "platform/libs/ostler/ostler.h"

#include <atomic>
#include <memory>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "engine/hips_event.h"
#include "engine/sibling_interfaces.h"
#include "platform/libs/ostler/database.h"
#include "platform/libs/ostler/decision_log_writer.h"
#include "platform/libs/ostler/machine_access.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/utf8.h"

namespace ostler {
namespace {

std::mutex g_calls_mu;
std::vector<std::string> g_calls;

// Callers record on entry, before they check their arguments, so a call that is refused with 0
// still appears in the list.
void Record(std::string call) {
  std::lock_guard<std::mutex> lock(g_calls_mu);
  g_calls.push_back(std::move(call));
}

// Objects made by the Create exports and not yet deleted by the Delete exports.
std::atomic<int> g_live_objects{0};

// Paths compare without regard to ASCII case: keys are stored folded.
std::string FoldNarrow(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // 'a' (97) becomes 'A' (65). Bytes of multi-byte UTF-8 characters are 128 or above and never
    // fall in this range, so they pass unchanged and the length stays the same.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// The capacity is tested before the character is read, so a field with no NUL yields exactly
// `capacity` units and nothing past it is touched.
std::u16string WideField(const char16_t* text, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && text[n]) ++n;
  return std::u16string(text, n);
}

// A text field of the record: up to the NUL inside its 260 bytes, at most 259 bytes, less an
// incomplete character at its end (a producer that cut inside one).
std::string RecordText(const std::uint8_t* record, std::uint32_t offset) {
  const char* field = reinterpret_cast<const char*>(record + offset);
  std::size_t n = 0;
  while (n < user_choice::kTextSize - 1 && field[n]) ++n;
  return std::string(KVStringUtils::Utf8CutAtCharacter(std::string_view(field, n), user_choice::kTextSize - 1));
}

// The key a look-up compares: the text in the form a record stores it (UTF-8, cut at 259 bytes on
// a character boundary), folded, so that a choice for a long path is found again.
std::string LookupKey(const char16_t* text) {
  const std::string utf8 = KVStringUtils::WStringToUtf8(text);
  return FoldNarrow(std::string(KVStringUtils::Utf8CutAtCharacter(utf8, user_choice::kTextSize - 1)));
}

// Reads four bytes, lowest first, without needing an aligned address: 01 02 00 00 gives 513, and
// FF FF FF FF gives -1.
std::int32_t RecordInt(const std::uint8_t* record, std::uint32_t offset) {
  const std::uint32_t v = static_cast<std::uint32_t>(record[offset]) |
                          static_cast<std::uint32_t>(record[offset + 1]) << 8 |
                          static_cast<std::uint32_t>(record[offset + 2]) << 16 |
                          static_cast<std::uint32_t>(record[offset + 3]) << 24;
  return static_cast<std::int32_t>(v);
}

// SQLITE_TRANSIENT makes SQLite take its own copy, which lets callers pass temporaries such as the
// result of LookupKey.
void BindNarrow(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The text is fetched before its size, because the first call may convert the column to UTF-16 and
// the byte count must describe that form. SQL NULL and empty text both give an empty string.
std::u16string ColumnWide(sqlite3_stmt* stmt, int column) {
  const void* text = sqlite3_column_text16(stmt, column);
  const int bytes = sqlite3_column_bytes16(stmt, column);
  if (!text || bytes <= 0) return {};
  return std::u16string(static_cast<const char16_t*>(text), static_cast<std::size_t>(bytes) / 2);
}

// Whole seconds only, so decisions made within one second share a time and only the table's id
// tells their order.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// mu_ guards writer_: LogDecision holds it while pushing, so a concurrent Open cannot destroy the
// writer under it.
class LogDataBase final : public ILogDataBase {
 public:
  int Open(const char16_t* path) override {
    Record("Open");
    if (!path) return 0;
    std::lock_guard<std::mutex> lock(mu_);
    // Destroying the old writer handles its remaining rows and joins its thread before the new
    // file is tried. If the Open then fails, no writer is left and LogDecision returns 0 until a
    // later Open succeeds.
    writer_.reset();
    // Opened here once, so that a path that cannot hold the log fails the Open; the rows are
    // then written by the writer's own connection.
    const std::optional<std::filesystem::path> file = HostPathOf(path);
    Database check;
    if (!file || !check.OpenFile(*file)) return 0;
    check.Close();
    writer_ = std::make_unique<DecisionLogWriter>(*file);
    return 1;
  }

  int Reserved1() override { return 0; }

  // Queues the row: the deciding thread never waits on the database.
  int LogDecision(HipsEvent* event, const char16_t* group, int kind) override {
    Record("LogDecision");
    if (!event) return 0;
    DecisionRow row;
    // The first word of every decoded driver record is the acting thread's id.
    if (event->record) std::memcpy(&row.thread_id, event->record, sizeof(row.thread_id));
    // Taken on the deciding thread, so the row holds the time of the decision and not of the later
    // write.
    row.time = NowSeconds();
    row.event_type = event->type;
    row.access_mask = event->access_mask;
    row.target = WideField(event->target, 260);
    row.group = group ? std::u16string(group) : std::u16string();
    row.kind = kind;
    std::lock_guard<std::mutex> lock(mu_);
    if (!writer_) return 0;
    // From here a return of 1 means queued, not stored: the writer may still drop the row if its
    // queue overflows or the database refuses it.
    writer_->Push(std::move(row));
    return 1;
  }

  int Reserved3() override { return 0; }

 private:
  std::mutex mu_;
  std::unique_ptr<DecisionLogWriter> writer_;
};

class UserChoiceStore final : public IHipsUserChoosePolicy {
 public:
  // A failed open is not reported here. The store then answers 0 to look-ups and additions until a
  // Reload succeeds.
  UserChoiceStore() {
    std::lock_guard<std::mutex> lock(mu_);
    OpenDefault();
  }

  // Opens the store again, so that choices written by another connection are seen.
  int Reload() override {
    Record("Reload");
    std::lock_guard<std::mutex> lock(mu_);
    return OpenDefault() ? 1 : 0;
  }

  // Takes the group before the subject, the reverse of FindChoice, and swaps them for the shared
  // Find. The unnamed argument is ignored.
  int FindGroupChoice(const char16_t* group, const char16_t* subject, const char16_t* object,
                      int /*zero*/, int policy_valid_type, int* answer) override {
    Record("FindGroupChoice");
    return Find(subject, group, object, policy_valid_type, answer);
  }

  int FindChoice(const char16_t* subject, const char16_t* group, const char16_t* object,
                 int policy_valid_type, int* answer) override {
    Record("FindChoice");
    return Find(subject, group, object, policy_valid_type, answer);
  }

  int Reserved3() override { return 0; }

  int AddChoice(const std::uint8_t* record) override {
    Record("AddChoice");
    if (!record) return 0;
    const std::string subject = RecordText(record, user_choice::kOffSubject);
    const std::string group = RecordText(record, user_choice::kOffGroup);
    const std::string object = RecordText(record, user_choice::kOffObject);
    const std::int32_t policy_valid_type = RecordInt(record, user_choice::kOffPolicyValidType);
    const std::int32_t allow = RecordInt(record, user_choice::kOffAllow) != 0 ? 1 : 0;
    std::lock_guard<std::mutex> lock(mu_);
    // The primary key is the three folded texts plus policy_valid_type, so a repeated choice
    // replaces the earlier one, even if its letters differ in ASCII case. The unfolded spelling is
    // kept beside the keys.
    Database::Statement insert(
        db_.get(),
        "INSERT OR REPLACE INTO choices(subject_key, group_key, object_key, policy_valid_type,"
        " allow, subject, grp, object) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) return 0;
    sqlite3_stmt* s = insert.get();
    BindNarrow(s, 1, FoldNarrow(subject));
    BindNarrow(s, 2, FoldNarrow(group));
    BindNarrow(s, 3, FoldNarrow(object));
    sqlite3_bind_int(s, 4, policy_valid_type);
    sqlite3_bind_int(s, 5, allow);
    BindNarrow(s, 6, subject);
    BindNarrow(s, 7, group);
    BindNarrow(s, 8, object);
    return sqlite3_step(s) == SQLITE_DONE ? 1 : 0;
  }

 private:
  bool OpenDefault() {
    const std::optional<std::u16string> path = DatabasePath();
    return path && db_.Open(*path);
  }

  // Returns 1 only when a row matches, and otherwise leaves *answer untouched. The answer is the
  // inverse of the stored flag: a record whose allow is 5 is stored as 1 and answers 0, while one
  // with 0 answers 1. A query that fails, for example on a busy time-out, looks the same to the
  // caller as no choice.
  int Find(const char16_t* subject, const char16_t* group, const char16_t* object,
           int policy_valid_type, int* answer) {
    if (!subject || !group || !object || !answer) return 0;
    std::lock_guard<std::mutex> lock(mu_);
    Database::Statement query(db_.get(),
                              "SELECT allow FROM choices WHERE subject_key = ? AND group_key = ?"
                              " AND object_key = ? AND policy_valid_type = ?");
    if (!query) return 0;
    sqlite3_stmt* s = query.get();
    BindNarrow(s, 1, LookupKey(subject));
    BindNarrow(s, 2, LookupKey(group));
    BindNarrow(s, 3, LookupKey(object));
    sqlite3_bind_int(s, 4, policy_valid_type);
    if (sqlite3_step(s) != SQLITE_ROW) return 0;
    *answer = sqlite3_column_int(s, 0) != 0 ? 0 : 1;
    return 1;
  }

  std::mutex mu_;
  Database db_;
};

// The caller owns the object until it passes the holder to the matching Delete export. The new log
// has no writer until its Open succeeds.
int CreateLogDataBaseInterface(ILogDataBase** holder) {
  Record("CreateLogDataBaseInterface");
  if (!holder) return 0;
  *holder = new LogDataBase();
  ++g_live_objects;
  return 1;
}

int DeleteLogDataBaseInterface(ILogDataBase** holder) {
  Record("DeleteLogDataBaseInterface");
  if (!holder || !*holder) return 0;
  // The cast is unchecked, so the holder must contain an object from the matching Create. Deleting
  // the log also destroys its writer, so this call can wait for queued rows to be written.
  // Clearing the holder afterwards makes a second Delete return 0.
  delete static_cast<LogDataBase*>(*holder);
  --g_live_objects;
  *holder = nullptr;
  return 1;
}

int CreateHipsUserChoosePolicy(IHipsUserChoosePolicy** holder) {
  Record("CreateHipsUserChoosePolicy");
  if (!holder) return 0;
  *holder = new UserChoiceStore();
  ++g_live_objects;
  return 1;
}

int DeleteHipsUserChoosePolicy(IHipsUserChoosePolicy** holder) {
  Record("DeleteHipsUserChoosePolicy");
  if (!holder || !*holder) return 0;
  delete static_cast<UserChoiceStore*>(*holder);
  --g_live_objects;
  *holder = nullptr;
  return 1;
}

}  // namespace

// The functions have internal linkage, so this table is how outside code reaches them, and its
// strings must match the names callers ask for.
void Register(win::Machine& machine) {
  RegisterLibrary(machine,
                  {{"CreateLogDataBaseInterface",
                    win::ExportOf(&CreateLogDataBaseInterface)},
                   {"DeleteLogDataBaseInterface",
                    win::ExportOf(&DeleteLogDataBaseInterface)},
                   {"CreateHipsUserChoosePolicy",
                    win::ExportOf(&CreateHipsUserChoosePolicy)},
                   {"DeleteHipsUserChoosePolicy",
                    win::ExportOf(&DeleteHipsUserChoosePolicy)}});
}

// Reads the default database path, not whatever path a log was opened with. If that file cannot be
// opened or queried, the result is empty, just as for an empty log.
std::vector<LoggedDecision> ReadDecisionLog() {
  FlushDecisionLogs();
  std::vector<LoggedDecision> rows;
  const std::optional<std::u16string> path = DatabasePath();
  if (!path) return rows;
  Database db;
  if (!db.Open(*path)) return rows;
  Database::Statement query(
      db.get(),
      "SELECT event_type, access_mask, thread_id, target, grp, kind FROM decisions ORDER BY id");
  if (!query) return rows;
  sqlite3_stmt* s = query.get();
  while (sqlite3_step(s) == SQLITE_ROW) {
    LoggedDecision row;
    row.event_type = sqlite3_column_int(s, 0);
    // Read as 64 bits because the mask is stored unsigned: 0xC0000000 is kept as 3221225472, which
    // does not fit a signed 32-bit integer.
    row.access_mask = static_cast<std::uint32_t>(sqlite3_column_int64(s, 1));
    row.thread_id = static_cast<std::uint32_t>(sqlite3_column_int64(s, 2));
    row.target = ColumnWide(s, 3);
    row.group = ColumnWide(s, 4);
    row.kind = sqlite3_column_int(s, 5);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(g_calls_mu);
  return g_calls;
}

// Clears only the recorded calls. Live objects, their count and the database rows stay as they
// are.
void Reset() {
  std::lock_guard<std::mutex> lock(g_calls_mu);
  g_calls.clear();
}

// Counts both kinds of object together: two Creates and one Delete leave 1.
int LiveObjects() { return g_live_objects.load(); }

}  // namespace ostler
