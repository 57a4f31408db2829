// VIDov, the maker's camera-protection plug-in (stand-in): the eight Cpm exports, registered with
// the machine's module loader as "VIDov.dll". CpmLoadDriver installs and starts the driver's
// service; CpmInit starts the plug-in's thread, on which the driver's reports reach the
// registered camera callback; CpmUninit joins that thread. Every export call is recorded on the
// machine (win::RecordStandInCall).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace win {
class Machine;
}

namespace vidov {

inline constexpr char16_t kLibraryName[] = u"VIDov.dll";

// Codes the exports answer instead of 0, to play a plug-in that fails (0: succeed).
struct Settings {
  int load_driver_result = 0;
  int init_result = 0;
  int register_result = 0;
  int uninit_result = 0;
};

// Registers "VIDov.dll" with the module loader of `machine`, and an inert driver image for
// "derur.sys" and "derur64.sys" where none is registered, so that the "DERUR" service starts
// when its image file exists.
void Register(win::Machine& machine);
void SetSettings(const Settings& settings);
// Clears the settings. The plug-in must not be initialised.
void Reset();

// The driver reports that process `pid`, whose image is `image` (cut to 259 characters), opens a
// camera: the report goes to the registered callback on the plug-in's thread, and its answer
// (1 block, 0 allow) comes back. Nothing when the plug-in is not initialised or has no callback,
// or when CpmUninit ends its thread before the report was handed over.
std::optional<std::uint32_t> ReportCameraOpen(std::uint32_t pid, const std::u16string& image);

// Whether the plug-in's thread runs (between CpmInit and CpmUninit).
bool Running();

}  // namespace vidov
