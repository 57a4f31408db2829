/*
 * Runs SQL in three stages: a connection opens the file, a command compiles and runs one statement
 * on it, and a cursor reads the rows. Command and cursor share the statement, which the command
 * finalizes, so a cursor filled by ExecuteQuery must not be used once its command is prepared
 * again or destroyed. Connection and command keep the code of a failed call in last_code_; the
 * cursor keeps none.
 */
#include "scan/sqlite_lib.h"

#include <filesystem>
#include <optional>

#include <sqlite3.h>

#include "platform/win/files.h"

namespace {

// Every cache operation opens its own connection, so the caches allocate a lot. With SQLite's
// memory statistics on (the library's default, and nothing here reads them), each allocation of
// each connection takes one process-wide lock, and lookups on several deciding threads run no
// faster than on one. They are switched off when the engine library loads, before anything in the
// process starts SQLite; once SQLite has started, the call changes nothing.
[[maybe_unused]] const int kMemoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

}  // namespace

CSqlLiteConnection::~CSqlLiteConnection() { Close(); }

bool CSqlLiteConnection::Open(const std::u16string& path) {
  if (path.empty()) return OpenHostFile(path);
  // The cache files live on the machine's drives: SQLite opens the host file behind the path.
  const std::optional<std::filesystem::path> host = win::HostPathOf(path);
  if (!host) {
    // Without this a failed Open would leave the previous database in use.
    Close();
    last_code_ = SQLITE_CANTOPEN;
    return false;
  }
  return OpenHostFile(host->u16string());
}

bool CSqlLiteConnection::OpenHostFile(const std::u16string& file) {
  Close();
  last_code_ = sqlite3_open16(file.c_str(), &db_);
  // SQLite usually hands back a handle even when the open fails; it is kept until the next Close.
  // A changed busy time-out takes effect only here, at the next open.
  if (db_ != nullptr) {
    // With no syncing and no rollback journal, a write that fails midway cannot be rolled back.
    sqlite3_exec(db_, "PRAGMA synchronous = OFF; ", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA journal_mode = OFF; ", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db_, busy_timeout_ms_);
  }
  return last_code_ == SQLITE_OK;
}

int CSqlLiteConnection::Close() {
  if (db_ == nullptr) return SQLITE_OK;
  // The v2 form accepts statements that are still open: the connection lingers until the last one
  // is finalized, so a command may outlive its connection object.
  const int rc = sqlite3_close_v2(db_);
  db_ = nullptr;
  return rc;
}

CSqlCommand::~CSqlCommand() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

int CSqlCommand::Prepare(CSqlLiteConnection& connection, const std::u16string& sql) {
  if (connection.handle() == nullptr) return 0;
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  db_ = connection.handle();
  // The length is in bytes and includes the closing zero: "select 1" gives (8 + 1) * 2 = 18.
  last_code_ = sqlite3_prepare16_v2(db_, sql.c_str(), static_cast<int>((sql.size() + 1) * sizeof(char16_t)),
                                    &stmt_, nullptr);
  return 1;
}

bool CSqlCommand::BindInt64(int index, std::int64_t value) {
  if (stmt_ == nullptr) {
    last_code_ = SQLITE_MISUSE;
    return false;
  }
  last_code_ = sqlite3_bind_int64(stmt_, index, value);
  return last_code_ == SQLITE_OK;
}

bool CSqlCommand::BindText16(int index, const std::u16string& text) {
  if (stmt_ == nullptr) {
    last_code_ = SQLITE_MISUSE;
    return false;
  }
  last_code_ = sqlite3_bind_text16(stmt_, index, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                                   SQLITE_TRANSIENT);
  return last_code_ == SQLITE_OK;
}

bool CSqlCommand::BindBlob(int index, const void* data, std::size_t size) {
  if (stmt_ == nullptr) {
    last_code_ = SQLITE_MISUSE;
    return false;
  }
  last_code_ = sqlite3_bind_blob(stmt_, index, data, static_cast<int>(size), SQLITE_TRANSIENT);
  return last_code_ == SQLITE_OK;
}

int CSqlCommand::ExecuteNonQuery() {
  if (stmt_ == nullptr) {
    last_code_ = SQLITE_MISUSE;
    return -1;
  }
  last_code_ = sqlite3_step(stmt_);
  // sqlite3_changes keeps the count of the latest insert, update or delete, so other statements
  // repeat that number. A statement that returns a row yields -1.
  const int changed = last_code_ == SQLITE_DONE ? sqlite3_changes(db_) : -1;
  // The reset keeps the bound values, so the command can run again with only some of them changed.
  sqlite3_reset(stmt_);
  return changed;
}

int CSqlCommand::ExecuteQuery(CSqlQuery* cursor) {
  if (stmt_ == nullptr || cursor == nullptr) {
    last_code_ = SQLITE_MISUSE;
    return 0;
  }
  // The first step happens here, so callers read the first row before calling Next. The statement
  // is not reset, and SQLite refuses new bindings in that state: prepare again before binding.
  last_code_ = sqlite3_step(stmt_);
  if (last_code_ != SQLITE_ROW && last_code_ != SQLITE_DONE) return 0;
  *cursor = CSqlQuery(db_, stmt_, last_code_ == SQLITE_DONE, false);
  return 1;
}

CSqlQuery::CSqlQuery(sqlite3* db, sqlite3_stmt* stmt, bool at_end, bool owns)
    : db_(db), stmt_(stmt), at_end_(at_end), column_count_(stmt ? sqlite3_column_count(stmt) : 0), owns_(owns) {}

CSqlQuery& CSqlQuery::operator=(CSqlQuery&& other) noexcept {
  if (this == &other) return *this;
  Finalize();
  db_ = other.db_;
  stmt_ = other.stmt_;
  at_end_ = other.at_end_;
  column_count_ = other.column_count_;
  owns_ = other.owns_;
  // The source must forget the statement and count as ended, or both cursors would step or
  // finalize it.
  other.stmt_ = nullptr;
  other.owns_ = false;
  other.at_end_ = true;
  return *this;
}

CSqlQuery::~CSqlQuery() { Finalize(); }

void CSqlQuery::Finalize() {
  if (owns_ && stmt_ != nullptr) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  owns_ = false;
}

bool CSqlQuery::Next() {
  // Stepping a finished statement would run the query again from its first row, hence the at_end_
  // test.
  if (stmt_ == nullptr || at_end_) return false;
  at_end_ = sqlite3_step(stmt_) != SQLITE_ROW;
  return !at_end_;
}

std::int32_t CSqlQuery::GetInt(int column) const {
  return stmt_ != nullptr && !at_end_ ? sqlite3_column_int(stmt_, column) : 0;
}

std::int64_t CSqlQuery::GetInt64(int column) const {
  return stmt_ != nullptr && !at_end_ ? sqlite3_column_int64(stmt_, column) : 0;
}

std::u16string CSqlQuery::GetText16(int column, std::size_t max_units) const {
  if (stmt_ == nullptr || at_end_) return {};
  const void* text = sqlite3_column_text16(stmt_, column);
  // Asked after the text call, which may convert the value to UTF-16 and so change its length.
  // Three units come back as 6 bytes.
  const int bytes = sqlite3_column_bytes16(stmt_, column);
  if (text == nullptr || bytes <= 0) return {};
  std::u16string out(static_cast<const char16_t*>(text), static_cast<std::size_t>(bytes) / sizeof(char16_t));
  if (out.size() > max_units) out.resize(max_units);
  return out;
}

const std::uint8_t* CSqlQuery::GetBlob(int column, std::size_t* size) const {
  *size = 0;
  if (stmt_ == nullptr || at_end_) return nullptr;
  const void* blob = sqlite3_column_blob(stmt_, column);
  const int bytes = sqlite3_column_bytes(stmt_, column);
  // SQLite gives null for an empty blob, so it reads the same as a NULL column.
  if (blob == nullptr || bytes <= 0) return nullptr;
  *size = static_cast<std::size_t>(bytes);
  return static_cast<const std::uint8_t*>(blob);
}
