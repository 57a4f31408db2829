// Pinlow, the maker's common-configuration library (stand-in): KVCommonConfig::Instance hands
// out the configuration object whose values come from the current machine's registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace KVConfigFile {

// The configuration object, by slot. Only slot 3 is used by the engine.
class IKVCommonConfig {
 public:
  virtual int Reserved0() = 0;                                                   // 0
  virtual int Reserved1() = 0;                                                   // 1
  virtual int Reserved2() = 0;                                                   // 2
  // Copies value `id` into `buffer` (at most `size` bytes). 1 when the value exists, else 0
  // with the buffer untouched. `flags` is not used. Safe from any thread.
  virtual int GetConfigValue(std::uint32_t id, void* buffer, std::uint32_t size,
                             std::uint32_t flags) = 0;                           // 3

 protected:
  ~IKVCommonConfig() = default;
};

}  // namespace KVConfigFile

class KVCommonConfig {
 public:
  // The process-wide configuration object; null while a test has removed the library.
  static KVConfigFile::IKVCommonConfig* Instance();
};

namespace pinlow {

// Where the values live: one value per id under this key of HKEY_LOCAL_MACHINE, named by the
// id in decimal ("30007"); REG_DWORD values are 4 bytes, other types are copied as stored.
inline constexpr char16_t kConfigKey[] = u"Software\\Kelmory\\Varnholt\\CommonConfig";

// Test hooks: make Instance answer null, as if the library were missing; the calls made so
// far ("Instance", "GetConfigValue 30007", ...), oldest first.
void SetRemovedForTest(bool removed);
std::vector<std::string> Calls();
void ClearCalls();

}  // namespace pinlow
