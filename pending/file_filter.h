// Placeholder of the system-monitor filter client `CFileFilter` (key 2 of the driver manager):
// not built yet, so it is never available and the manager never reaches it.
#pragma once

#include "pending/absent_driver_client.h"

class CFileFilter final : public AbsentDriverClient {
 public:
  explicit CFileFilter(int os_bits) : AbsentDriverClient(os_bits) {}
};
