// What a host may see of the report queue: each report the worker handled, with the modules it
// gathered, told on the worker thread after the report was handled and before its findings are
// released. The texts are valid during the call only.
#pragma once

#include <cstddef>
#include <cstdint>

struct ReportModuleNote {
  const char16_t* path = nullptr;
  const char16_t* digest = nullptr;  // 32 upper-case hexadecimal characters, or empty
  std::uint32_t size = 0;
};

struct ReportNote {
  std::int32_t kind = 0;  // 1 process report, 2 path report, 3 detailed report
  std::uint32_t process_key = 0;
  std::int32_t item_id = 0;
  const char16_t* subject_path = nullptr;
  const char16_t* target = nullptr;
  std::size_t module_count = 0;
  const ReportModuleNote* modules = nullptr;
};

// Set through IHostControl::SetReportObserver.
class IReportObserver {
 public:
  virtual void OnReport(const ReportNote& note) = 0;

 protected:
  ~IReportObserver() = default;
};
