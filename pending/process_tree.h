// Placeholder of the process tree: enabled as the real one is, but never built. A driver that
// reports version 6 or later brings it in, and then its calls do nothing.
#pragma once

#include <cstdint>

#include "foundation/sync/singleton.h"

class ISpecialPolicyDriverInterface;

class CHipsProcessTree : public KVUtils::CSingleton<CHipsProcessTree> {
 public:
  int Init(ISpecialPolicyDriverInterface* /*mgr*/, std::int32_t /*is_64bit*/) { return 0; }
  int OnProcessExit(std::uint32_t /*pid*/) { return 0; }

  std::int32_t enabled = 1;
  std::int32_t built = 0;
};
