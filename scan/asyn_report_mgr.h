// CAsynReportMgr: the report queue. Rule handlers hand it event reports without waiting: a report
// is queued under the manager's lock and a worker thread handles it later. A repeat of the last
// report remembered for a process is folded into that report's repeat count. For a process report
// the worker gathers the modules of the acting process that the local antivirus engine does not
// know as clean and Windows does not trust, with their digests and sizes; nothing is sent
// anywhere, the findings are released after each report (an observer may look at them first).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"
#include "platform/win/types.h"

// One report, fields in their stored order.
struct AsynReportItem {
  std::uint32_t repeat_count = 0;  // grows on the remembered copy for each folded repeat
  std::uint32_t process_key = 0;   // the acting process's id
  std::int32_t item_id = 0;        // the monitor item's id
  std::int32_t kind = 0;           // 1 process report, 2 path report, 3 detailed report
  std::u16string target;           // the report's second path (object, ancestor, key or file)
  std::u16string subject_path;     // the acting process's path
  // Detailed reports only.
  std::int32_t access_mask = 0;
  std::int32_t subject_flag = 0;
  std::int32_t file_kind = 0;
  std::int32_t rule_value = 0;
  std::u16string value_data;
  std::u16string value_name;
  std::u16string parent_path;
};

// A module the worker gathered: its path, its MD5 as 32 upper-case hexadecimal characters (empty
// when no digest could be made) and its size.
struct ModuleRecord {
  std::u16string path;
  std::u16string digest;
  std::uint32_t size = 0;
};

class CAsynReportMgr : public KVUtils::CSingleton<CAsynReportMgr> {
 public:
  static constexpr std::uint32_t kStopped = 0, kChanging = 1, kRunning = 2;
  static constexpr std::int32_t kProcessReport = 1, kPathReport = 2, kDetailedReport = 3;
  static constexpr std::size_t kMaxQueued = 100;

  // Sees each report the worker handled, with the modules it kept (empty for kinds 2 and 3),
  // on the worker thread and outside the queue's lock. Once SetObserver returns, the observer it
  // replaced is no longer called.
  using Observer = std::function<void(const AsynReportItem&, const std::vector<ModuleRecord>&)>;

  CAsynReportMgr() = default;
  ~CAsynReportMgr() override;

  // 1 queued; 0 not queued (not running, folded as a repeat, or 100 reports already waiting).
  int AddReport(const std::u16string& subject_path, void* manager, std::uint32_t process_key, std::int32_t item_id,
                std::int32_t kind, const std::u16string& target);
  // Kind 2; its repeat test also compares the target.
  int AddPathReport(const std::u16string& target, void* manager, std::uint32_t process_key, std::int32_t item_id,
                    const std::u16string& subject_path);
  // Kind 3.
  int AddDetailedReport(const std::u16string& subject_path, void* manager, std::uint32_t process_key,
                        std::int32_t item_id, const std::u16string& target, std::int32_t access_mask,
                        std::int32_t subject_flag, std::int32_t file_kind, std::int32_t rule_value,
                        const std::u16string& value_data, const std::u16string& value_name,
                        const std::u16string& parent_path);

  // Start runs only from stopped, Stop only from running (each by compare-exchange, so two
  // concurrent calls make one worker or one stop). Stop waits for the worker and discards the
  // reports still queued.
  void Start(void* manager = nullptr);
  void Stop(void* manager = nullptr);

  // A process that ended: its remembered report is forgotten, so that a new process given the
  // same id is not folded into the old one's report.
  void ForgetProcess(std::uint32_t process_key);

  void SetObserver(Observer observer);

  std::uint32_t state() const { return state_.load(); }
  // Test views, taken under the lock.
  std::size_t QueuedCount();
  bool RememberedItem(std::uint32_t process_key, AsynReportItem* item);

 private:
  int Add(AsynReportItem item, bool compare_target);
  static unsigned WorkerThread(void* self);
  void HandleItem(const AsynReportItem& item);

  win::HANDLE semaphore_ = nullptr;
  win::HANDLE thread_ = nullptr;
  std::atomic<std::uint32_t> quit_{1};
  std::atomic<std::uint32_t> state_{kStopped};
  CLock lock_;
  std::list<AsynReportItem> items_;
  std::map<std::uint32_t, AsynReportItem> last_;
  CLock observer_lock_;  // orders SetObserver against the worker's call of the observer
  Observer observer_;
};

// The image files mapped into the process, in address order, by their drive paths (only those
// that exist). 1, or 0 when the process cannot be opened or its memory cannot be walked (the list
// is then empty).
int CollectProcessModules(std::uint32_t process_id, std::vector<ModuleRecord>* modules);
// The process's modules that the engine cache does not know as clean and that neither Windows
// trusts nor a catalog lists, with their digests and sizes: at most four, the first ones found.
void CollectUnrecognisedModules(std::uint32_t process_id, std::vector<ModuleRecord>* modules);
// Rewrites a device path ("\Device\HarddiskVolume1\x") to its drive path ("C:\x") when a drive's
// device name, compared without regard to case, is followed in the path by "\" or by its end.
// Otherwise (or when the result would not fit in 259 characters) the path is left as it is.
void DevicePathToDrivePath(std::u16string* path);
