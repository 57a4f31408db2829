// The decision log's writer: rows go into a bounded queue and one thread of the log's own writes
// them, so that a deciding thread never waits on the database (a lock held by another program,
// a slow or full disk). What cannot be written is counted, never waited for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace ostler {

struct DecisionRow {
  std::int64_t time = 0;
  std::int32_t event_type = 0;
  std::uint32_t access_mask = 0;
  std::uint32_t thread_id = 0;
  std::u16string target;
  std::u16string group;
  std::int32_t kind = 0;
};

class DecisionLogWriter {
 public:
  // Rows waiting to be written at most; past it the oldest are dropped.
  static constexpr std::size_t kQueueRows = 4096;
  // Rows written in one transaction.
  static constexpr std::size_t kBatchRows = 256;

  // Writes to the SQLite file `file` (its tables made when missing) on a thread of its own.
  explicit DecisionLogWriter(std::filesystem::path file);
  // Writes what is queued (one attempt: rows that cannot be written then are dropped and
  // counted), then joins the thread.
  ~DecisionLogWriter();
  DecisionLogWriter(const DecisionLogWriter&) = delete;
  DecisionLogWriter& operator=(const DecisionLogWriter&) = delete;

  // Queues a row; never waits on the database. Thread-safe.
  void Push(DecisionRow row);
  // Waits until every row queued so far is written or dropped.
  void Flush();

 private:
  void Run();

  const std::filesystem::path file_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<DecisionRow> queue_;
  bool writing_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// Waits until every live writer has written or dropped what it holds (ReadDecisionLog does).
void FlushDecisionLogs();

}  // namespace ostler
