// Placeholder of switch 9916 (autorun monitoring): nothing is remembered or registered; it
// answers 1 for on and 0 otherwise.
#pragma once

#include <cstdint>

inline int SetAutorunMonitoring(std::uintptr_t /*parameter*/, std::uint32_t type) { return type == 1 ? 1 : 0; }
