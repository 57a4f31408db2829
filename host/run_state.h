// What a playing scenario run holds, for the player and for every family's steps and checks:
// the machine, the simulated driver and tray, the engine's interfaces, and what happened so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/host_control.h"
#include "engine/rule_engine.h"
#include "host/decision_recorder.h"
#include "host/run_report.h"
#include "host/scenario_runner.h"
#include "host/steps_reports.h"
#include "host/steps_scan.h"
#include "host/tray_responder.h"
#include "platform/kernel/dravik_control_device.h"
#include "platform/kernel/kernel_protect_driver.h"

namespace win {
class Machine;
}

namespace host {

class FilterRoad;

using RunClock = std::chrono::steady_clock;

struct RunState {
  RunState(const RunOptions& o, std::FILE* out) : options(o), printer(out, o.json) {}

  bool interactive() const { return options.user_in >= 0; }

  const RunOptions& options;
  RunPrinter printer;
  win::Machine* machine = nullptr;
  std::shared_ptr<simkernel::KernelProtectDriver> driver;
  std::shared_ptr<simkernel::DravikControlDevice> dravik;  // the file-system filter's control device
  FilterRoad* filter = nullptr;  // the filter library and system-monitor driver (filter_road.h)
  bool is_64bit = false;         // the machine's: events go by the filter road unless they say
  TrayResponder* tray = nullptr;
  DecisionRecorder recorder;
  IHipsRuleEngine* rule_engine = nullptr;  // null when the engine gave none
  IHostControl* host_control = nullptr;    // null when the engine gave none
  std::int32_t policy_status = 0;
  std::vector<simkernel::ControlCall> start_calls;  // what the driver was told while the engine started
  RunClock::time_point script_start;
  std::vector<EventRecord> events;  // every event reported so far, in order
  RunSummary summary;
  ScanWatch scans;  // what the local antivirus engine stand-in scanned (steps_scan.h)
  ReportWatch reports;  // what the report queue handled (steps_reports.h)
};

}  // namespace host
