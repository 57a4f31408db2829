// The boot step of the service control manager: the driver services that Windows starts by
// itself (boot, system and automatic start) come up when the machine boots.
#pragma once

#include <string>
#include <vector>

namespace win {

class Machine;

// Starts, through `m`'s active service manager, every kernel or file-system driver service of
// start type 0 to 2 that is not marked for deletion and whose driver image the machine knows
// (an image registered for its file name), boot-start services first, then system, then
// automatic, by name within each. A start that fails leaves the service stopped with its error
// as exit code, as Windows' boot does. `m` must be the current machine. The names of the
// services that started.
std::vector<std::u16string> BootServices(Machine& m);

}  // namespace win
