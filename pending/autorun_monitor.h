// Placeholder of the autorun enumeration: no executable named by services or Run keys is
// registered with the drivers.
#pragma once

class CBulwark;

inline void EnumAutorunFiles(CBulwark* /*engine*/) {}
