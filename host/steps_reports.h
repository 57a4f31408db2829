// The report queue's family of scenario checks: the run's ReportWatch, the observer that the
// host sets on the engine's host control interface (SetReportObserver) to see each report the
// queue's worker handled with the modules it gathered, and {"expect": {"reports": [...]}}, which
// holds when the reports handled so far are exactly those listed, in order, within a bounded wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/report_observer.h"

namespace host {

struct SeenReport {
  std::int32_t kind = 0;
  std::uint32_t process = 0;
  std::int32_t item = 0;
  std::u16string subject;
  std::u16string target;
  std::vector<std::u16string> modules;  // paths, in the worker's order
};

class ReportWatch final : public IReportObserver {
 public:
  // Called on the report queue's worker thread.
  void OnReport(const ReportNote& note) override;
  // The reports handled so far, once there are at least `count` or `wait` has passed.
  std::vector<SeenReport> WaitFor(std::size_t count, std::chrono::milliseconds wait) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<SeenReport> seen_;
};

}  // namespace host
