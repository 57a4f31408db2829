// Gantry's registry step: the tray's start-up entry, the product key and the uninstall entry,
// five REG_SZ values under HKEY_LOCAL_MACHINE.
#pragma once

#include <string>

namespace gantry {

class RegistryInstaller {
 public:
  RegistryInstaller() = default;
  RegistryInstaller(const RegistryInstaller&) = delete;
  RegistryInstaller& operator=(const RegistryInstaller&) = delete;

  static RegistryInstaller& GetInstance();

  // The five values in order; one that fails does not stop the others.
  void WriteValues();
  // Creates or opens HKLM\`key` and sets `value` to `data` (REG_SZ with its terminator). Logs
  // the outcome; false when the key or the value could not be written.
  bool WriteStringValue(const std::u16string& key, const std::u16string& value, const std::u16string& data);
};

}  // namespace gantry
