// Kernel objects of the simulated machine: events, semaphores, waitable timers, completion
// queues, threads and waits. (Filled in by the kernel-objects work.)
#pragma once

#include "platform/win/types.h"

namespace win {

class Machine;

class Kernel {
 public:
  explicit Kernel(Machine& m) : machine_(m) {}
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

 private:
  [[maybe_unused]] Machine& machine_;
};

}  // namespace win
