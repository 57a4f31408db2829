// CPostScanMgr: the post-scan manager, a member of the engine object. The post-scan rule
// handlers hand it the event being decided; it admits the event's paths (at most five per hash
// bucket between two Starts) to its four file workers, and starts and stops the shortcut and URL
// post-scan. Nothing it does changes a decision.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/sync/lock.h"
#include "scan/file_post_scan.h"
#include "scan/lnk_url_post_scan.h"
#include "scan/scan_engine_services.h"

struct HipsEvent;

class CPostScanMgr {
 public:
  static constexpr std::uint32_t kBuckets = 10003;
  static constexpr std::uint32_t kMaxPerBucket = 5;
  // The queued-path budget of the first two handlers.
  static constexpr std::int32_t kPathBudget = 1000;

  CPostScanMgr();
  ~CPostScanMgr();
  CPostScanMgr(const CPostScanMgr&) = delete;
  CPostScanMgr& operator=(const CPostScanMgr&) = delete;

  // Starts W0 (1812, 3), W1 (1828, 3), W2 (1829, 3), the shortcut and URL post-scan and
  // W3 (1841, 1), in this order; the first failure gives false and leaves the flags at 0.
  bool Start();
  // Stops them in the same order; false when one of them fails.
  bool Stop();
  // A file event's target path to W0: 1 when it was queued.
  int ScanObjectFile(HipsEvent* event);
  // A file event's acting image to W1 and its target to W2: 1 when the target was queued, else
  // whether the image was.
  int ScanSubjectAndObjectFiles(HipsEvent* event);
  // Both paths to W3, without counting them; the result as ScanSubjectAndObjectFiles.
  int ScanEventFiles(HipsEvent* event);

  static bool PathBucketOf(const char16_t* path, std::uint32_t* bucket);
  bool CountPath(const char16_t* path);
  void ClearPathCounts();

  // The handlers' gate and budget.
  bool started() const { return started_.load() != 0; }
  std::int32_t queued_paths() const { return queued_paths_.load(); }
  void AddQueuedPaths(std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) ++queued_paths_;
  }

  void set_settings(const PostScanSettings& settings);
  // The engine's services for the items of the shortcut and URL post-scan (null: none).
  void set_engine_services(IScanEngineServices* services) { services_ = services; }
  IScanEngineServices* engine_services() const { return services_; }
  CFilePostScan& worker(int index) { return workers_[index]; }
  CLnkUrlPostScan& lnk_url() { return lnk_url_; }

 private:
  // Admits one path to a worker: false when disabled or its bucket is full.
  bool Admit(const char16_t* path, CFilePostScan& worker);
  void ZeroTable();

  CFilePostScan workers_[4];
  std::atomic<std::int32_t> queued_paths_{0};
  std::atomic<std::uint32_t> path_counts_[kBuckets];
  CLock table_lock_;
  std::atomic<std::int32_t> enabled_{0};
  CLnkUrlPostScan lnk_url_;
  std::atomic<std::int32_t> started_{0};
  IScanEngineServices* services_ = nullptr;
};
