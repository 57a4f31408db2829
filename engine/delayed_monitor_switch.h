// The delayed monitor switch: on 64-bit Windows and on a Windows 8 build the file-monitor proxy
// is switched only once a delay after Init has passed (unless UnInit comes first), to the state
// that switch 7016 last asked for. The state below is a member of the engine; its operations are
// CBulwark::StartDelayedMonitorSwitch, DelayedMonitorThread and StopDelayedMonitorSwitch.
#pragma once

#include <cstdint>

#include "foundation/sync/lock.h"
#include "platform/win/types.h"

struct DelayedMonitorSwitchState {
  // Both only on the host's thread (Init and UnInit).
  win::HANDLE thread = nullptr;
  win::HANDLE stop_event = nullptr;  // manual reset
  std::uint32_t delay_ms = 0;        // set before the thread starts
  // Under `lock`, which orders switch 7016 against the delay thread's one proxy switch.
  std::int32_t delay_over = 1;
  std::int32_t requested_proxy_state = 0;
  CLock lock;
};

// The delay: the machine profile's "engine" > "monitor_switch_delay_ms" (a positive number of
// milliseconds); anything else, or no current machine, gives the default of 60000.
constexpr std::uint32_t kDefaultMonitorSwitchDelayMs = 60000;
std::uint32_t MonitorSwitchDelayMs();
