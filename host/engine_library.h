// The engine library as the service host sees it: loaded with dlopen, its four entry points
// resolved by name, and the ZpLoad / creator / ZpUnload sequence that the real host runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/rule_engine.h"

namespace host {

// What the host hands to ZpLoad. Its contents belong to the host; the engine only keeps the
// pointer and passes it on to the extension libraries.
struct HostTable {
  std::uint32_t size = sizeof(HostTable);
  std::uint32_t version = 1;
  const char16_t* host_name = u"bulwark-host";
};

class EngineLibrary {
 public:
  EngineLibrary() = default;
  ~EngineLibrary();
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;

  // dlopen of `path` and the look-up of the four entry points. False with `*error` set when
  // the library does not load or an entry point is missing (the library is then closed).
  bool Open(const std::string& path, std::string* error);
  // dlclose: the engine's static objects are destroyed here, so the machine must still be
  // current.
  void Close();
  bool is_open() const { return handle_ != nullptr; }

  int ZpLoad(HostTable* table) const { return zp_load_(table); }
  int ZpUnload() const { return zp_unload_(); }
  int ZpRkComInterface(const RuleEngineCreatorEntry** table, std::uint32_t* count) const {
    return zp_rk_com_interface_(table, count);
  }
  int ZpPluginInfo(std::uint32_t value) const { return zp_plugin_info_(value); }
  // Another export of the library (null when it has none or is not open).
  void* Symbol(const char* name) const;
  // The module-load rules export; -1 when the library has none.
  int LoadModuleProtect(const char16_t* text) const { return load_module_protect_ ? load_module_protect_(text) : -1; }

 private:
  void* handle_ = nullptr;
  int (*zp_load_)(void*) = nullptr;
  int (*zp_unload_)() = nullptr;
  int (*zp_rk_com_interface_)(const RuleEngineCreatorEntry**, std::uint32_t*) = nullptr;
  int (*zp_plugin_info_)(std::uint32_t) = nullptr;
  int (*load_module_protect_)(const char16_t*) = nullptr;
};

// The host's first run: ZpLoad with a host table, the creator table through ZpRkComInterface,
// one IHipsRuleEngine created and released, ZpUnload. Each line of `*log` says what happened;
// false when a step did not give the result the host expects.
bool LoadAndUnload(const EngineLibrary& engine, std::vector<std::string>* log);

// The engine library beside the running program (bin/libbulwark.so).
std::string DefaultEnginePath();

}  // namespace host
