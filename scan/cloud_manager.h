// CCloudManager: the process-wide cloud state. Whether the cloud is enabled, the back-off after
// failed exchanges, the size above which files are not classified, the answers counted per
// monitor item, and a periodic timer thread that only waits. Queries are answered from the file
// result cache alone; no transport is part of the system.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"
#include "platform/win/types.h"
#include "scan/cloud_cache_record.h"
#include "scan/cloud_database.h"
#include "scan/cloud_settings.h"

// The manager's operations in slot order.
class ICloudCommunacate {
 public:
  virtual int Start(const CloudManagerSettings& settings) = 0;  // 0
  virtual int CountRequest() = 0;                                // 1
  virtual int IsHealthy() = 0;                                   // 2

 protected:
  ~ICloudCommunacate() = default;
};

class CCloudManager : public ICloudCommunacate, public KVUtils::CSingleton<CCloudManager> {
 public:
  static constexpr std::uint32_t kDefaultSizeLimit = 0x6400000;  // 100 MiB
  static constexpr std::uint32_t kDefaultTimerPeriodMs = 1800000;
  static constexpr std::uint32_t kMinimumTimerPeriodMs = 900000;
  // More failures than this refuse queries for kBackOffMs after the last query.
  static constexpr std::uint32_t kFailureLimit = 3;
  static constexpr std::uint32_t kBackOffMs = 900000;
  // Answer codes of CountAnswer: 0, 1 no stored answer, 2 a stored answer.
  struct AnswerCounts {
    std::uint32_t counts[3] = {};
  };

  CCloudManager() = default;
  ~CCloudManager() override;

  // Enables the manager (failures and the degraded flag cleared); the first call starts the
  // timer thread with the settings' period (at least 15 minutes). Then the 2000-setting and a
  // non-zero size limit take the settings' values. 1.
  int Start(const CloudManagerSettings& settings) override;
  int CountRequest() override { return 0; }
  int IsHealthy() override { return failures_.load() == 0 ? 1 : 0; }
  // Once: ends and joins the timer thread when one was started and releases the timer and the
  // event. The manager is not started again.
  void Stop();

  // The back-off before a query, at tick `now` (ms): false (refused) while more than three
  // failures are counted and at most 15 minutes have passed since the last query; otherwise the
  // count restarts at 0 when it was over the limit, and the last-query tick becomes `now`.
  bool AdmitQuery(std::uint32_t now);
  // A failed exchange, as a transport would count it.
  void CountFailure() { failures_.fetch_add(1); }

  // The stored answer for the query: 1 with `*record` filled (numbers, text, and the numbers and
  // texts of sub-results that both records hold) when one row matched and has not expired; 0
  // otherwise, and an expired row is deleted.
  int LookupCache(const CloudQuery& query, CloudCacheRecord* record);
  // Writes a valid answer into the event's records: the object set's cloud value := the answer's
  // value; each sub-result linked to a record marks it classified with the sub-result's kind and
  // name, and a configuration whose top-level element "FileCfg" loads well-formed gives the
  // record its description ("Desc").
  void ApplyFileConfig(const CloudQuery& query, const CloudCacheRecord& answer);
  // Counts an answer of code 0, 1 or 2 for the monitor item; another code changes nothing. 1.
  int CountAnswer(std::int32_t monitor_item_id, std::uint32_t code);
  bool GetAnswerCounts(std::int32_t monitor_item_id, AnswerCounts* counts);

  bool enabled() const { return enabled_.load() != 0; }
  bool degraded() const { return degraded_.load() != 0; }
  bool alive() const { return alive_.load() != 0; }
  bool thread_started() const { return thread_started_; }
  std::uint32_t size_limit() const { return size_limit_.load(); }
  std::uint32_t timer_period_ms() const { return timer_period_ms_; }
  std::uint32_t request_setting() const { return request_setting_; }
  std::uint32_t failures() const { return failures_.load(); }

 private:
  static unsigned TimerThread(void* self);

  std::atomic<std::uint32_t> alive_{1};
  std::atomic<std::uint32_t> enabled_{0};
  std::atomic<std::uint32_t> degraded_{0};
  std::uint32_t request_setting_ = 2000;
  std::atomic<std::uint32_t> size_limit_{kDefaultSizeLimit};
  std::atomic<std::uint32_t> last_query_tick_{0};
  std::atomic<std::uint32_t> failures_{0};
  CLock answers_lock_;
  std::map<std::int32_t, AnswerCounts> answers_;
  CLock start_lock_;  // orders Start against Stop
  win::HANDLE timer_ = nullptr;
  win::HANDLE stop_event_ = nullptr;
  bool thread_started_ = false;
  win::HANDLE thread_ = nullptr;
  std::uint32_t timer_period_ms_ = kDefaultTimerPeriodMs;
};

// A stored answer into the caller's record: its numbers and text, and the numbers and texts of
// the sub-results that both records hold (the caller's links to its records stay).
void CopyCloudAnswer(const CloudCacheRecord& from, CloudCacheRecord* to);
