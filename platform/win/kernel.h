// The kernel of the simulated machine: the namespace of named kernel objects (events,
// semaphores, timers), shared by name as Windows shares them within a session.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/win/handles.h"
#include "platform/win/types.h"

namespace win {

class Machine;

class Kernel {
 public:
  explicit Kernel(Machine& m) : machine_(m) {}
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // The object named `name`, or, when no live object has that name, the one `make` returns,
  // which then takes the name. `*existed` tells which happened. The look-up and the insertion are
  // one step, so two threads creating one name get one object. A name lives while its object
  // does (names are case-sensitive, as the Windows object manager keeps them). Thread-safe.
  std::shared_ptr<KernelObject> FindOrCreateNamed(const std::u16string& name,
                                                  const std::function<std::shared_ptr<KernelObject>()>& make,
                                                  bool* existed);

 private:
  [[maybe_unused]] Machine& machine_;
  std::mutex mu_;
  std::unordered_map<std::u16string, std::weak_ptr<KernelObject>> named_;
  std::size_t sweep_at_ = 64;  // entry count at which names of dead objects are dropped
};

}  // namespace win
