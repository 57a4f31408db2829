// The shortcut and URL items of the post-scan: IScanItem (13 slots) and its two kinds CLnkInfo
// and CUrlInfo. An item holds the decided event (with its own 1572-byte copy of the decoded
// record), the monitor item that produced it, its two paths and the provider's results for them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/hips_event.h"
#include "policy/monitor_item.h"
#include "scan/scan_report_record.h"
#include "scan/sys_rep_interfaces.h"

class IScanEngineServices;

class IScanItem {
 public:
  virtual void GetScanPaths(std::vector<std::u16string>* paths) = 0;  // 0
  virtual bool IsComplete() = 0;                                      // 1
  virtual void ResultDone() = 0;                                      // 2
  virtual void AddResult(IKVSRScanResult* result) = 0;                // 3
  virtual bool FillReport(ScanReportRecord* record) = 0;              // 4
  virtual bool IsThreat() = 0;                                        // 5
  virtual bool Repair() = 0;                                          // 6
  virtual bool SaveUserChoice() = 0;                                  // 7
  virtual bool HasUserChoice() = 0;                                   // 8
  virtual bool AddRecentDecision(int verdict) = 0;                    // 9
  virtual bool AddEventRecord() = 0;                                  // 10
  virtual bool IsSameItem(std::uint32_t id, const std::u16string& path) = 0;  // 11
  virtual ~IScanItem() = default;                                     // 12
};

// What CLnkInfo and CUrlInfo share: every operation but FillReport and IsThreat.
class CScanItemBase : public IScanItem {
 public:
  // The bytes of the decoded record that an item keeps: up to the end of its third text.
  static constexpr std::size_t kRecordCopySize = 1572;

  struct Ids {
    std::uint32_t id1 = 0, id2 = 0, id3 = 0;
  };
  CScanItemBase(Ids ids, std::u16string first_path, std::u16string second_path, const HipsEvent& event,
                const MonitorItem& item, IScanEngineServices* services);
  CScanItemBase(const CScanItemBase& other);
  CScanItemBase& operator=(const CScanItemBase&) = delete;
  ~CScanItemBase() override;

  void GetScanPaths(std::vector<std::u16string>* paths) override;
  bool IsComplete() override { return pending_results_ == 0; }
  void ResultDone() override { --pending_results_; }
  void AddResult(IKVSRScanResult* result) override;
  bool Repair() override;
  bool SaveUserChoice() override;
  bool HasUserChoice() override;
  bool AddRecentDecision(int verdict) override;
  bool AddEventRecord() override;
  bool IsSameItem(std::uint32_t id, const std::u16string& path) override;

  std::int32_t threat_flag() const { return threat_flag_; }
  const HipsEvent& event() const { return event_; }
  const std::vector<IKVSRScanResult*>& results() const { return results_; }

 protected:
  // The answer of IsThreat for results of `own_kind` (1 shortcut, 2 URL).
  bool IsThreatOfKind(std::int32_t own_kind);
  // FillReport's walk; true when it completed.
  bool FillReportOfKind(ScanReportRecord* record, std::uint32_t type, std::int32_t own_kind);
  // The text of the kept record at `offset` (8, 532 or 1052).
  std::u16string RecordText(std::size_t offset) const;

  Ids ids_;
  std::u16string first_path_;
  std::u16string second_path_;
  std::int32_t pending_results_ = 0;
  std::int32_t expected_results_ = 0;
  HipsEvent event_;
  std::unique_ptr<std::uint8_t[]> record_;
  std::int32_t threat_flag_ = 0;
  MonitorItem item_;
  std::vector<IKVSRScanResult*> results_;
  IScanEngineServices* services_;
};

class CLnkInfo final : public CScanItemBase {
 public:
  using CScanItemBase::CScanItemBase;
  bool FillReport(ScanReportRecord* record) override { return FillReportOfKind(record, 0, 1); }
  bool IsThreat() override { return IsThreatOfKind(1); }
};

class CUrlInfo final : public CScanItemBase {
 public:
  using CScanItemBase::CScanItemBase;
  bool FillReport(ScanReportRecord* record) override {
    FillReportOfKind(record, 1, 2);
    return false;
  }
  bool IsThreat() override { return IsThreatOfKind(2); }
};

// The size of the decoded record of an event type (0 for a type without one).
std::size_t DecodedRecordSize(std::int32_t event_type);
