// Placeholder of the system-monitor filter client `CFileFilter` (key 2 of the driver manager):
// not built yet, so it is never available and the manager never reaches it, and the process-wide
// system-monitor driver version that its load records stays 0 (older than every version that
// counts).
#pragma once

#include <cstdint>

#include "pending/absent_driver_client.h"

class CFileFilter final : public AbsentDriverClient {
 public:
  explicit CFileFilter(int os_bits) : AbsentDriverClient(os_bits) {}
};

// The system-monitor driver version that the last load of the client read (0: none).
inline std::uint32_t ReportedSystemMonitorDriverVersion() { return 0; }
