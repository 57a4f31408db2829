// The cloud family: the set-up line {"cloud": {"urls": [...], "files": [...], "start": true}}
// that gives the cloud stand-in its table (and, with "start", starts the engine's cloud clients
// once the engine is loaded), and the start and stop of the stand-in around the engine's load.
#pragma once

#include <string>

#include "host/scenario.h"

namespace win {
class Machine;
}

namespace host {

// Starts the cloud stand-in on `machine` with the scenario's table (its file answers become rows
// of the engine's file result cache; their expiry is counted from now). True without a "cloud"
// line (nothing started) and when started; false with `*error`.
bool StartScenarioCloud(const Scenario& scenario, win::Machine& machine, std::string* error);
// Stops the stand-in that StartScenarioCloud started.
void StopScenarioCloud(const Scenario& scenario);

}  // namespace host
