// State of the delayed monitor switch (the one-shot thread that sets the file-monitor proxy).
// Placeholder: the thread is not built; Start and Stop of the switch do nothing.
#pragma once

#include <cstdint>

#include "foundation/sync/lock.h"
#include "platform/win/types.h"

struct DelayedMonitorSwitchState {
  win::HANDLE thread = nullptr;
  win::HANDLE stop_event = nullptr;
  std::int32_t delay_over = 1;
  std::int32_t requested_proxy_state = 0;
  CLock lock;
};
