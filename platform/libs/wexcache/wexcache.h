// WEXCache stand-in: the local antivirus engine's cache library "WEXCache.dll", registered with
// the machine's module loader and loaded by name. It hashes files for real, knows files by their
// content (profile section "wexcache": {"known": {"<md5 hex>": 1 or 2}}), reads the fixed version
// of a file's version resource, records its calls, and can be made to fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {
class Machine;
}

namespace wexcache {

// Registers "WEXCache.dll" with the module loader of `machine`, with its export
// WEXCacheGetModule.
void Register(win::Machine& machine);

// One call of the interface: the operation's name, the path and the MD5 mode (0 for the others).
struct Call {
  std::string operation;
  std::u16string path;
  std::uint32_t mode = 0;
};
std::vector<Call> Calls();
void Reset();

// With `calls` every operation of the interface answers E_FAIL; with `get_module`
// WEXCacheGetModule answers E_FAIL and hands out nothing.
void SetFailing(bool calls, bool get_module);
// Interfaces handed out and not yet released.
int LiveInterfaces();

// Sets what the cache knows of a file with this MD5 on `machine` (1 or 2; 0 forgets it).
void SetKnownFile(win::Machine& machine, const std::string& md5_hex, std::uint32_t status);

}  // namespace wexcache
