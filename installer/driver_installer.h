// Gantry's driver step: creates (or reconfigures, or repairs) and starts the kernel-driver
// services of this system's table; on removal stops them and sets them to disabled.
#pragma once

#include "installer/driver_service_tables.h"

namespace gantry {

class DriverInstaller {
 public:
  DriverInstaller() = default;
  DriverInstaller(const DriverInstaller&) = delete;
  DriverInstaller& operator=(const DriverInstaller&) = delete;

  // The process-wide object, built on first use.
  static DriverInstaller& GetInstance();

  // The banner line, then every row of the table of this system installed.
  void InstallDrivers();
  // Every row of the table of this system stopped and disabled; no banner.
  void UninstallDrivers();
  // The 32-bit and 64-bit tables, each row installed (`install`) or removed.
  void ProcessTable32(bool install);
  void ProcessTable64(bool install);

  // Creates the service and starts it; an existing one (1073) is reconfigured and one marked for
  // deletion (1072) repaired through its registry values, neither started. The row's lines are
  // logged as one text at the end.
  void InstallService(const DriverServiceRecord& row);
  // Stops the service and sets its start type to disabled; it is not deleted. Each line is
  // logged at once.
  void UninstallService(const DriverServiceRecord& row);

 private:
  void ProcessTable(const std::vector<DriverServiceRecord>& rows, bool install);
};

}  // namespace gantry
