// CLnkUrlPostScan: the shortcut and URL post-scan. Items queued to it are registered under a
// sequence number and scanned by one system-repair provider task each (through CScanLogic);
// the provider's results are added to their item, and a complete item that holds a threat goes
// as a copy to the deferred queue, which fills its report.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>

#include "foundation/sync/lock.h"
#include "scan/scan_logic.h"
#include "scan/scan_wait_queue.h"

struct LnkUrlPostScanSettings {
  // How long the worker waits for an item or the stop event before it waits again.
  std::uint32_t wait_ms = 5000;
  // The pause before each item's task is started.
  std::uint32_t submit_delay_ms = 100;
};

class CLnkUrlPostScan final : public IWEXScanCallback_New {
 public:
  static constexpr std::uint32_t kSceneId = 1836;
  static constexpr std::uint32_t kInitValue = 3;
  static constexpr std::uint32_t kTaskOption = 15;

  CLnkUrlPostScan() = default;
  CLnkUrlPostScan(const CLnkUrlPostScan&) = delete;
  CLnkUrlPostScan& operator=(const CLnkUrlPostScan&) = delete;
  ~CLnkUrlPostScan();

  bool Start();
  bool Stop();
  // Appends an item to the input queue and signals the worker (the post-scan's own rules queue
  // nothing); false, the item deleted, when not started.
  bool QueueItem(CScanWaitItem* item);

  win::HRESULT OnProgress(IKVSRScanProgress* progress, win::BSTR text, win::ULONG a, win::ULONG b,
                          bool last) override;
  win::HRESULT OnItemResult(IKVSRScanProgress* progress, IKVSRScanResult* result) override;

  CScanWaitItem* PopItem();
  void RemoveItem(int sequence);
  void AddItemResult(int sequence, IKVSRScanResult* result);
  bool IsItemComplete(int sequence);
  void FinishItem(int sequence);
  static win::DWORD WorkerThread(void* scan);

  void set_settings(const LnkUrlPostScanSettings& s) { settings_ = s; }
  CScanWaitQueue& wait_queue() { return wait_queue_; }
  // Counters (tests).
  std::int32_t pending() const { return pending_; }
  std::int32_t submitted(std::int32_t type) const { return type == kScanItemShortcut ? submitted_lnk_.load() : submitted_url_.load(); }
  std::int32_t done() const { return done_; }
  std::int32_t threats(std::int32_t type) const { return type == kScanItemShortcut ? threat_lnk_.load() : threat_url_.load(); }
  std::size_t MappedItems();

 private:
  void ClearQueues();
  void Process(CScanWaitItem* item, int sequence);

  std::atomic<std::int32_t> pending_{0};
  std::atomic<std::int32_t> submitted_lnk_{0};
  std::atomic<std::int32_t> submitted_url_{0};
  std::atomic<std::int32_t> done_{0};
  std::atomic<std::int32_t> threat_lnk_{0};
  std::atomic<std::int32_t> threat_url_{0};
  win::HANDLE stop_event_ = nullptr;
  win::HANDLE thread_ = nullptr;
  win::HANDLE semaphore_ = nullptr;
  std::deque<CScanWaitItem*> input_;
  CLock input_lock_;
  std::map<int, CScanWaitItem*> items_;
  CLock map_lock_;
  std::atomic<std::int32_t> started_{0};
  std::uint32_t scene_id_ = kSceneId;
  CScanWaitQueue wait_queue_;
  LnkUrlPostScanSettings settings_;
};
