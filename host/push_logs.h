// The push logs of the two simulated drivers that scenario checks name: "kernel" (the
// kernel-protect driver) and "filter" (the system-monitor driver behind the filter library).
#pragma once

#include <string>

#include "host/run_state.h"
#include "host/script_line.h"
#include "platform/kernel/pushed_rules.h"

namespace host {

// What the named driver kept of the engine's pushes; null for another name or a driver the run
// does not have.
const simkernel::PushLog* PushLogOf(const RunState& run, const std::string& driver);

// Fails through `c` unless `driver` is "kernel" or "filter" (`key` names the check).
void CheckPushDriverName(const LineContext& c, const std::string& key, const std::string& driver);

}  // namespace host
