// CGetServerConfig: the server configuration object that the server-configuration handler
// obtains. It holds an empty map, two numbers and two locks; nothing of the system fills or
// reads it, it only lives from its first use to library unload.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"

class CGetServerConfig : public KVUtils::CSingleton<CGetServerConfig> {
 public:
  ~CGetServerConfig() override = default;

  std::map<std::u16string, std::u16string> values;
  std::int32_t first = 0;
  std::int32_t second = 0;
  CLock values_lock;
  CLock numbers_lock;
};
