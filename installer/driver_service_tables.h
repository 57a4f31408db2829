// The kernel-driver services that Gantry installs: one table for 32-bit Windows, one for 64-bit,
// each row a service with its image, group, dependencies, type, start type and install folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace gantry {

struct DriverServiceRecord {
  std::u16string name;
  std::u16string display_name;  // the same text as the name
  std::u16string image_path;
  std::u16string load_order_group;  // may be empty
  std::u16string unused;            // an empty text
  // Names each ended by a NUL, ended by one more NUL; none: null is passed.
  std::optional<std::u16string> dependencies;
  std::u16string install_folder;  // may be empty: no "InstallDir" value
  win::DWORD desired_access = 0xF01FF;  // SERVICE_ALL_ACCESS
  win::DWORD service_type = 0;
  win::DWORD start_type = 0;
  win::DWORD error_control = 1;  // SERVICE_ERROR_NORMAL
};

// The rows for the executable's folder `exe` and the system drivers folder `drivers`, in order.
std::vector<DriverServiceRecord> DriverTable32(const std::u16string& exe, const std::u16string& drivers);
std::vector<DriverServiceRecord> DriverTable64(const std::u16string& exe, const std::u16string& drivers);

}  // namespace gantry
