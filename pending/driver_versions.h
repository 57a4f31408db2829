// Placeholder of the driver versions recorded at load by the kernel-protect and system-monitor
// clients: no client records one yet, so both answer 0 (older than every version that counts).
#pragma once

#include <cstdint>

class CDriverMgr;

inline std::uint32_t KernelProtectDriverVersion(const CDriverMgr* /*mgr*/) { return 0; }
inline std::uint32_t SystemMonitorDriverVersion(const CDriverMgr* /*mgr*/) { return 0; }
