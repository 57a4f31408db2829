// What the Ostler stand-in needs of the simulated machine: where its database lives, the
// sandbox file behind a Windows path, and its registration with the module loader.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/types.h"

namespace win {
class Machine;
}

namespace ostler {

// "<program-data folder>\Varnholt\RtpLogData.db" of the current machine.
std::optional<std::u16string> DatabasePath();
// The sandbox file behind a Windows path of the current machine; nothing for a path that does
// not map (a hostile or network path).
std::optional<std::filesystem::path> HostPathOf(const std::u16string& windows_path);
// Registers the library under its file name "Ostler.dll" with the loader of `machine`.
void RegisterLibrary(win::Machine& machine,
                     std::vector<std::pair<std::string, win::FARPROC>> exports);

}  // namespace ostler
