// Placeholder of the filter-manager driver installation: nothing is installed or copied, and
// both operations answer 0 ("not current").
#pragma once

inline int InstallFilterManagerDriver() { return 0; }
inline int CopyDriverFile(const char16_t* /*target*/, const char16_t* /*source*/) { return 0; }
