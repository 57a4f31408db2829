// The file logger: messages are formatted and queued on the caller's thread; one writer thread
// appends them as UTF-16LE lines to "KVHipsLog.txt" in the parent of the host executable's
// folder.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "foundation/log/log_base.h"
#include "foundation/log/log_format.h"
#include "foundation/sync/lock.h"
#include "platform/win/types.h"

// One queued message.
struct LogRecord {
  std::uint32_t process_id = 0;
  std::uint32_t thread_id = 0;
  char16_t time[260] = {};
  char16_t message[logging::kMessageUnits] = {};
};

class LogFile : public LogBase {
 public:
  // A log file larger than this is replaced by an empty one at Init.
  static constexpr std::uint64_t kMaxFileBytes = 0x6400000;  // 100 MiB

  LogFile() = default;
  ~LogFile() override;

  // Opens (or replaces) the log file, frees records still queued and starts the writer thread.
  // 1 on success; 0 with everything created released.
  int Init() override;
  // Stops the writer thread and frees the records it did not write (they are dropped). Always 1.
  int Uninit() override;
  // Queue one message stamped with the local time; 0 only when no record could be made. A
  // record queued while the logger is not started waits for the next Init, which frees it.
  int LogW(std::uint32_t, std::uint32_t, const char16_t* format, ...) override;
  int LogA(std::uint32_t, std::uint32_t, const char* format, ...) override;

  bool started() const { return started_; }
  const std::u16string& path() const { return path_; }
  std::size_t QueuedForTesting();

  // The log path for the host executable `exe`: the parent of its folder, then "KVHipsLog.txt";
  // empty when `exe` has fewer than two backslashes.
  static std::u16string LogPathFor(const std::u16string& exe);
  // The line written for `record`: "<time> Tid[<thread id>] - <message>\r\n", at most 2048
  // units; the message is copied as it stands, never read as a format.
  static std::u16string LineOf(const LogRecord& record);

 private:
  static win::DWORD WriterThread(void* self);
  void Enqueue(LogRecord* record);
  void WriteQueued();
  void FreeQueued();
  void CloseAll();

  CLock lock_;
  std::deque<LogRecord*> queue_;
  win::HANDLE file_ = nullptr;
  win::HANDLE thread_ = nullptr;
  win::DWORD thread_id_ = 0;
  win::HANDLE stop_event_ = nullptr;
  win::HANDLE semaphore_ = nullptr;
  std::u16string path_;
  bool started_ = false;
};
