#include "platform/libs/ostler/decision_log_writer.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <vector>

#include "platform/libs/ostler/database.h"
#include "platform/libs/ostler/ostler.h"

namespace ostler {
namespace {

std::atomic<std::uint64_t> g_dropped{0};

std::mutex g_writers_mu;
std::set<DecisionLogWriter*> g_writers;

// Writes `rows` in one transaction; false (nothing written) when the database refuses. A
// connection that could not be opened (the file locked or missing then) is tried again.
bool WriteBatch(Database& db, const std::filesystem::path& file, const std::vector<DecisionRow>& rows) {
  if (!db.get() && !db.OpenFile(file)) return false;
  if (sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // A BEGIN refused as busy may still have left the connection outside autocommit.
    if (!sqlite3_get_autocommit(db.get())) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  bool ok = true;
  {
    Database::Statement insert(db.get(),
                               "INSERT INTO decisions(time, event_type, access_mask, thread_id, target, grp, kind)"
                               " VALUES(?, ?, ?, ?, ?, ?, ?)");
    ok = static_cast<bool>(insert);
    for (const DecisionRow& r : rows) {
      if (!ok) break;
      sqlite3_stmt* s = insert.get();
      sqlite3_reset(s);
      sqlite3_bind_int64(s, 1, r.time);
      sqlite3_bind_int(s, 2, r.event_type);
      sqlite3_bind_int64(s, 3, r.access_mask);
      sqlite3_bind_int64(s, 4, r.thread_id);
      BindWide(s, 5, r.target);
      BindWide(s, 6, r.group);
      sqlite3_bind_int(s, 7, r.kind);
      ok = sqlite3_step(s) == SQLITE_DONE;
    }
  }
  if (ok && sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

}  // namespace

DecisionLogWriter::DecisionLogWriter(std::filesystem::path file) : file_(std::move(file)) {
  {
    std::lock_guard<std::mutex> lock(g_writers_mu);
    g_writers.insert(this);
  }
  thread_ = std::thread([this] { Run(); });
}

DecisionLogWriter::~DecisionLogWriter() {
  {
    std::lock_guard<std::mutex> lock(g_writers_mu);
    g_writers.erase(this);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DecisionLogWriter::Push(DecisionRow row) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.size() >= kQueueRows) {
      queue_.pop_front();
      ++g_dropped;
    }
    queue_.push_back(std::move(row));
  }
  wake_.notify_one();
}

void DecisionLogWriter::Flush() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void DecisionLogWriter::Run() {
  Database db;  // opened by the first batch
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) break;  // stopping, and nothing left
    const std::size_t n = std::min(queue_.size(), kBatchRows);
    std::vector<DecisionRow> batch(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(n)));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    writing_ = true;
    lock.unlock();
    const bool written = WriteBatch(db, file_, batch);
    lock.lock();
    writing_ = false;
    if (!written) {
      g_dropped += batch.size();
      // Stopping: one refusal drops the rest as well, so that unloading does not wait a busy
      // time-out for every batch.
      if (stop_) {
        g_dropped += queue_.size();
        queue_.clear();
      }
    }
    if (queue_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

std::uint64_t DroppedDecisionRows() { return g_dropped.load(); }

void FlushDecisionLogs() {
  std::lock_guard<std::mutex> lock(g_writers_mu);
  for (DecisionLogWriter* w : g_writers) w->Flush();
}

}  // namespace ostler
