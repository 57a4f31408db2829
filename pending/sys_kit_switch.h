// Placeholder of switches 7016 and 7017 (the system-kit library's functions and the delayed
// file-monitor proxy): nothing is loaded or switched, and both answer 0, as on a system where the
// switches do not apply.
#pragma once

#include <cstdint>

inline int SwitchSysKitFunction(std::uintptr_t /*parameter*/, std::uint32_t /*type*/) { return 0; }
inline int SwitchSysKitOtherFunction(std::uintptr_t /*parameter*/, std::uint32_t /*type*/) { return 0; }
