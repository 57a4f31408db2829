// Placeholder of the camera-protection client `CCpmDriverMgr` (key 4 of the driver manager): not
// built yet, so it is never available and the manager never reaches it.
#pragma once

#include "pending/absent_driver_client.h"

class CCpmDriverMgr final : public AbsentDriverClient {
 public:
  explicit CCpmDriverMgr(int os_bits) : AbsentDriverClient(os_bits) {}
};
