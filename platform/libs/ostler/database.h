// The Ostler stand-in's SQLite file: its schema and one connection to it.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/libs/ostler/machine_access.h"

namespace ostler {

// Both tables live in the one file; each object opens its own connection, and SQLite's file
// locking (with a busy time-out) orders their writes.
inline constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS decisions("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, event_type INTEGER NOT NULL,"
    " access_mask INTEGER NOT NULL, thread_id INTEGER NOT NULL, target TEXT NOT NULL,"
    " grp TEXT NOT NULL, kind INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS choices("
    " subject_key TEXT NOT NULL, group_key TEXT NOT NULL, object_key TEXT NOT NULL,"
    " policy_valid_type INTEGER NOT NULL, allow INTEGER NOT NULL, subject TEXT NOT NULL,"
    " grp TEXT NOT NULL, object TEXT NOT NULL,"
    " PRIMARY KEY(subject_key, group_key, object_key, policy_valid_type));";
inline constexpr int kBusyTimeoutMs = 2000;

inline void BindWide(sqlite3_stmt* stmt, int index, const std::u16string& text) {
  sqlite3_bind_text16(stmt, index, text.data(), static_cast<int>(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
}

// One connection; not for two threads at once without the owner's lock.
class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { Close(); }

  // Opens the database file of a Windows path on the current machine.
  bool Open(const std::u16string& windows_path) {
    std::optional<std::filesystem::path> file = HostPathOf(windows_path);
    return file && OpenFile(*file);
  }

  // Opens a database file of the host, creating it and its tables when missing.
  bool OpenFile(const std::filesystem::path& file) {
    Close();
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      Close();
      return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Close();
      return false;
    }
    return true;
  }

  void Close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  // A prepared statement, finalised when the holder goes out of scope; null when the
  // database is not open or the statement does not compile.
  class Statement {
   public:
    Statement(sqlite3* db, const char* sql) {
      if (db) sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

   private:
    sqlite3_stmt* stmt_ = nullptr;
  };

  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace ostler
