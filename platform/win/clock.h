// The machine's clock: tick count, UTC seconds and local time; a test can install a manual clock.
#pragma once

#include "platform/win/types.h"

namespace win {

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
};

}  // namespace win
