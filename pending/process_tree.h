// Placeholder of the process tree: enabled as the real one is, but never built; a driver that
// reports version 6 or later is needed for it to be used, and no driver reports a version yet.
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
