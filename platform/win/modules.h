// The module loader of the simulated machine. (Filled in by the modules work.)
#pragma once

#include "platform/win/types.h"

namespace win {

class Machine;

class Modules {
 public:
  explicit Modules(Machine& m) : machine_(m) {}
  Modules(const Modules&) = delete;
  Modules& operator=(const Modules&) = delete;

 private:
  [[maybe_unused]] Machine& machine_;
};

}  // namespace win
