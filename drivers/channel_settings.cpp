/*
 * Starts from the default settings and replaces only the watchdog's time-out, when the current
 * machine's profile holds a usable one. Every check that fails returns the defaults.
 */
#include "drivers/channel_settings.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/win/machine.h"

namespace {

// The profile section of the engine's own settings, and the key of the watchdog's time-out.
constexpr char kSection[] = "engine";
constexpr char kWatchdogTimeoutKey[] = "watchdog_timeout_ms";

}  // namespace

KernelProtectSettings MachineKernelProtectSettings() {
  KernelProtectSettings settings;
  const win::Machine* machine = win::CurrentMachinePtr();
  if (machine == nullptr) return settings;
  const nlohmann::json* section = machine->ProfileSection(kSection);
  if (section == nullptr || !section->is_object()) return settings;
  const auto it = section->find(kWatchdogTimeoutKey);
  if (it == section->end() || !it->is_number_unsigned()) return settings;
  // Read as 64 bits, so that 5000000000 is seen as too large and refused, not cut down to 32 bits.
  const auto value = it->get<std::uint64_t>();
  if (value > 0 && value <= UINT32_MAX) settings.watchdog_timeout_ms = static_cast<std::uint32_t>(value);
  return settings;
}
