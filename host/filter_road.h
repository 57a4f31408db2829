// The host's filter road: the filter library stand-in and the simulated system-monitor driver on
// the machine, the engine's watchdog exports under "Bulwark.dll" where the library looks for
// them, and what the library was told while the engine started.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/system_monitor_driver.h"

namespace win {
class Machine;
}

namespace host {

class EngineLibrary;

class FilterRoad {
 public:
  // Registers "ORVFileFlt.dll" and the driver images "ORVSysMon.sys" / "ORVSysMonX64.sys".
  explicit FilterRoad(win::Machine& machine);
  ~FilterRoad();
  FilterRoad(const FilterRoad&) = delete;
  FilterRoad& operator=(const FilterRoad&) = delete;

  // Registers and loads "Bulwark.dll" with the engine library's watchdog exports. False with
  // `*error` when the engine does not export them.
  bool RegisterEngine(const EngineLibrary& engine, std::string* error);
  // Frees what RegisterEngine loaded (before the engine library closes).
  void UnregisterEngine();
  // Waits until the driver filters (the engine's client switched it on); false after `ms`.
  bool WaitFiltering(std::uint32_t ms) const;

  simkernel::SystemMonitorDriver& driver() { return *driver_; }
  const simkernel::SystemMonitorDriver& driver() const { return *driver_; }
  // The library's calls so far, by export, in first-use order with their counts ("ZELInit",
  // "ZELSetFltState x3", ...).
  std::vector<std::string> DescribeCalls() const;
  // How often the library's export `name` was called so far.
  int CountCalls(const std::string& name) const;

  // Whether `name` is one of the library's exports.
  static bool IsLibraryCallName(const std::string& name);

 private:
  win::Machine& machine_;
  std::shared_ptr<simkernel::SystemMonitorDriver> driver_;
  void* engine_module_ = nullptr;
};

}  // namespace host
