// The kernel-protect channel's settings on the machine the engine runs on: the defaults, with
// the watchdog's time-out taken from the machine profile when it sets one (quick whole runs).
#pragma once

#include "drivers/rkkplib.h"

// The profile's "engine" section, key "watchdog_timeout_ms" (a positive number of
// milliseconds); anything else, or no current machine, keeps the default of 10000.
KernelProtectSettings MachineKernelProtectSettings();
