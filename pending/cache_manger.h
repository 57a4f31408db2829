// Placeholder of the file-information cache: the database is never opened, so it records and
// answers nothing. The state word is kept (1 open requested, 2 closing) as the engine sets it.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/sync/singleton.h"

class CCacheManger : public KVUtils::CSingleton<CCacheManger> {
 public:
  int OpenFileInfoDb() { return 0; }
  void Close() {}
  // The file kind cached for the process key: non-zero when one was stored; nothing is.
  std::uint32_t GetFileKind(std::uint32_t /*key*/, std::int32_t* /*out*/) { return 0; }

  std::atomic<std::int32_t> state{0};
};
