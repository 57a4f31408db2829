// Plays a scenario as the service host runs the product: boots a copy of the machine profile,
// packs the policy, installs the simulated kernel-protect driver and the tray, loads the engine
// library with dlopen, reports the script's events through the driver and unloads.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/scenario.h"

namespace host {

struct RunOptions {
  std::string engine_path;              // the engine library to dlopen
  // The machine's folder for the run: absent, empty or made by an earlier run (host/work_folder.h),
  // and then replaced; empty: a fresh temporary folder, removed afterwards (also on an interrupt).
  std::filesystem::path work_dir;
  bool json = false;                    // JSON Lines instead of text
  // The user answers the tray on `user_in` (a terminal); the script's tray answers and
  // expectations are then not used.
  int user_in = -1;
  // Where the built fixtures of the scenario's fixture steps are.
  std::filesystem::path fixtures_dir;
  // The longest the host waits for one event's verdict before it reports none.
  std::uint32_t verdict_wait_ms = 120000;
};

// Exit statuses of `bulwark-host run`.
enum RunStatus : int {
  kRunAllMet = 0,
  kRunExpectationFailed = 1,
  kRunBadScenario = 2,
};

// Runs `scenario`, printing to `out`; the run's status. A fault that keeps the run from
// starting (profile, policy packing, engine library) is printed to `err` as kRunBadScenario.
int RunScenario(const Scenario& scenario, const RunOptions& options, std::FILE* out, std::FILE* err);

}  // namespace host
