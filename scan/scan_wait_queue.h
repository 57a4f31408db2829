// The deferred stage of the shortcut and URL post-scan: CScanWaitItem wraps an item with its
// type; CScanWaitQueue holds copies of finished threat items and, on its own thread, fills a
// report record for each unless the user has already allowed it for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/sync/lock.h"
#include "scan/scan_item.h"
#include "scan/scan_report_record.h"

enum ScanItemType : std::int32_t {
  kScanItemShortcut = 0,
  kScanItemUrl = 1,
  kScanItemNone = 2,
};

class CScanWaitItem {
 public:
  CScanWaitItem(std::int32_t type, IScanItem* item) : type(type), item(item) {}
  CScanWaitItem(const CScanWaitItem&) = delete;
  CScanWaitItem& operator=(const CScanWaitItem&) = delete;
  // Deletes the held item of a shortcut or URL.
  virtual ~CScanWaitItem();

  std::int32_t type;
  IScanItem* item;
};

// Fills `wait` with a copy of `source` of `type` (0 CLnkInfo, 1 CUrlInfo); false for another
// type or when the copy cannot be made.
bool CreateScanItem(IScanItem* source, CScanWaitItem* wait, std::int32_t type);

struct ScanWaitSettings {
  std::uint32_t wait_ms = 5000;
};

class CScanWaitQueue {
 public:
  CScanWaitQueue() = default;
  CScanWaitQueue(const CScanWaitQueue&) = delete;
  CScanWaitQueue& operator=(const CScanWaitQueue&) = delete;
  ~CScanWaitQueue() { Stop(); }

  bool Start();
  bool Stop();
  // Queues a copy of the finished item; false when it cannot be copied or the queue is stopped.
  bool Push(CScanWaitItem* finished);
  static win::DWORD WorkerThread(void* queue);

  void set_settings(const ScanWaitSettings& s) { settings_ = s; }
  // Tests: told of every report the thread fills (the product passes them on to nobody).
  void set_report_observer(std::function<void(const ScanReportRecord&)> observer) { observer_ = std::move(observer); }

 private:
  CScanWaitItem* Take();
  void Clear();

  std::atomic<std::int32_t> started_{0};
  win::HANDLE stop_event_ = nullptr;
  win::HANDLE thread_ = nullptr;
  win::HANDLE semaphore_ = nullptr;
  std::vector<CScanWaitItem*> items_;
  CLock lock_;
  ScanWaitSettings settings_;
  std::function<void(const ScanReportRecord&)> observer_;
};
