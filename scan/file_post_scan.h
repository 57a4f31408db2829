// CFilePostScan: one file post-scan worker. Paths queued to it are gathered by its one thread
// into batches of 1 to 20 and submitted to the local antivirus engine in one scan request each,
// marked with the worker's scene id and kind; nothing comes back to the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "foundation/sync/lock.h"
#include "scan/wex_engine_client.h"

// The time-outs of the post-scan threads.
struct PostScanSettings {
  // How long a worker thread waits for a path or the stop event before it waits again.
  std::uint32_t wait_ms = 5000;
};

// The first base of a post-scan client; it carries nothing of its own.
class CScanClient {};

class CFilePostScan final : public CScanClient, public CWEXEngClient {
 public:
  static constexpr std::uint32_t kMaxBatch = 20;
  static constexpr win::LONG kMaxSignals = 100;

  CFilePostScan() = default;
  ~CFilePostScan() override;

  // Connects to the engine with the scene id and kind and starts the thread; false when the
  // engine is missing or refuses, or a handle or the thread cannot be made.
  bool Start(std::uint32_t scene_id, std::uint32_t kind);
  // Stops and joins the thread (a batch being submitted is completed first), releases the
  // engine connection and discards the queued paths. Always true.
  bool Stop();
  // Appends a copy of the path and signals the thread. Returns 1.
  int QueuePath(const std::u16string& path);
  // Moves the front path into `out`; false when the queue is empty.
  bool PopPath(std::u16string* out);
  static win::DWORD WorkerThread(void* worker);
  // Joins the paths with "|" and submits them as batch `batch`; E_FAIL when not started.
  win::HRESULT ScanBatch(std::uint32_t batch, std::vector<std::u16string> paths);

  // The engine connection with the Init bag {0 scene id, 9 kind, 4 zero}.
  bool Connect();
  // Submits one scan bag {1 text, 0 batch}; E_INVALIDARG for a null or empty text (no call),
  // E_OUTOFMEMORY when the text cannot be allocated, else the engine's result.
  static win::HRESULT SubmitScan(const char16_t* text, CFilePostScan* worker, std::uint32_t batch);

  void set_settings(const PostScanSettings& settings) { settings_ = settings; }
  bool started() const { return started_ != 0; }
  std::size_t QueuedPaths();

 private:
  void DiscardQueue();
  void CloseHandles();

  win::HANDLE stop_event_ = nullptr;
  win::HANDLE thread_ = nullptr;
  win::HANDLE semaphore_ = nullptr;
  std::deque<std::u16string> queue_;
  CLock queue_lock_;
  std::atomic<std::int32_t> started_{0};
  std::uint32_t scene_id_ = 0;
  std::uint32_t kind_ = 0;
  PostScanSettings settings_;
};
