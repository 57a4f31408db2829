// A thin wrapper over the SQLite library for the result caches: a connection (opened with both
// PRAGMAs and the busy time-out), a command (one prepared statement, parameters bound, run) and
// a cursor over a query's rows. Every SQLite result code lands in the object's last code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

class CSqlLiteConnection {
 public:
  static constexpr int kDefaultBusyTimeoutMs = 30000;

  CSqlLiteConnection() = default;
  CSqlLiteConnection(const CSqlLiteConnection&) = delete;
  CSqlLiteConnection& operator=(const CSqlLiteConnection&) = delete;
  virtual ~CSqlLiteConnection();

  // A Windows path of the current machine; the empty path opens SQLite's private temporary
  // database. True when the open succeeded (a file that is not a database still opens: its
  // statements fail).
  bool Open(const std::u16string& path);
  // The same for the host file behind a path, already found (see win::HostPathOf).
  bool OpenHostFile(const std::u16string& host_file);
  int Close();

  sqlite3* handle() const { return db_; }
  int last_code() const { return last_code_; }
  void set_busy_timeout_ms(int ms) { busy_timeout_ms_ = ms; }

 private:
  sqlite3* db_ = nullptr;
  int busy_timeout_ms_ = kDefaultBusyTimeoutMs;
  int last_code_ = 0;
};

class CSqlQuery;

class CSqlCommand {
 public:
  CSqlCommand() = default;
  CSqlCommand(const CSqlCommand&) = delete;
  CSqlCommand& operator=(const CSqlCommand&) = delete;
  virtual ~CSqlCommand();

  // 0 without an open connection, else 1; the statement is null when the text did not compile,
  // and every bind and step on it then fails.
  int Prepare(CSqlLiteConnection& connection, const std::u16string& sql);
  // 1-based index. 32-bit values are passed sign-extended.
  bool BindInt64(int index, std::int64_t value);
  // A transient copy of the text.
  bool BindText16(int index, const std::u16string& text);
  bool BindBlob(int index, const void* data, std::size_t size);
  // The rows changed when the step finished the statement, else -1; the statement is reset.
  int ExecuteNonQuery();
  // 1 with the cursor on the first row or at the end, 0 on failure. The cursor does not own the
  // statement: the command does.
  int ExecuteQuery(CSqlQuery* cursor);

  int last_code() const { return last_code_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int last_code_ = 0;
};

class CSqlQuery {
 public:
  CSqlQuery() = default;
  CSqlQuery(sqlite3* db, sqlite3_stmt* stmt, bool at_end, bool owns);
  CSqlQuery(const CSqlQuery&) = delete;
  // Takes the other cursor's statement and state, finalizing the statement this one owned.
  CSqlQuery& operator=(CSqlQuery&& other) noexcept;
  virtual ~CSqlQuery();

  bool IsEnd() const { return at_end_; }
  // Steps to the next row; false at the end or on an error (the cursor is then at its end).
  bool Next();
  int column_count() const { return column_count_; }
  // A null column reads as 0 or empty.
  std::int32_t GetInt(int column) const;
  std::int64_t GetInt64(int column) const;
  // At most `max_units` units of the text.
  std::u16string GetText16(int column, std::size_t max_units = std::u16string::npos) const;
  // The blob's bytes (valid until the cursor moves), null for none.
  const std::uint8_t* GetBlob(int column, std::size_t* size) const;

 private:
  void Finalize();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool at_end_ = true;
  int column_count_ = 0;
  bool owns_ = false;
};
