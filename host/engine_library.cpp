#include "host/engine_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

namespace host {
namespace {

#if defined(BULWARK_TSAN)
// Under ThreadSanitizer the atexit handlers that the engine's singletons register run at process
// exit rather than at dlclose, so the library must still be mapped then: it stays resident.
constexpr int kStayResident = RTLD_NODELETE;
#else
constexpr int kStayResident = 0;
#endif

// A null address from dlsym counts as a missing export. `*out` is overwritten even then, which is
// why Open follows a failure with Close.
template <class Fn>
bool Resolve(void* handle, const char* name, Fn* out, std::string* error) {
  *out = reinterpret_cast<Fn>(dlsym(handle, name));
  if (*out) return true;
  *error = std::string("the engine library does not export ") + name;
  return false;
}

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", v);
  return text;
}

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

}  // namespace

EngineLibrary::~EngineLibrary() { Close(); }

void* EngineLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

bool EngineLibrary::Open(const std::string& path, std::string* error) {
  Close();
  std::string dummy;
  if (!error) error = &dummy;
  // RTLD_LOCAL: as on Windows, the library's symbols do not leak into the host's name space.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | kStayResident);
  if (!handle_) {
    const char* why = dlerror();
    *error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return false;
  }
  if (!Resolve(handle_, "ZpLoad", &zp_load_, error) ||
      !Resolve(handle_, "ZpUnload", &zp_unload_, error) ||
      !Resolve(handle_, "ZpRkComInterface", &zp_rk_com_interface_, error) ||
      !Resolve(handle_, "ZpPluginInfo", &zp_plugin_info_, error)) {
    Close();
    return false;
  }
  std::string optional;
  if (!Resolve(handle_, "LoadModuleProtect", &load_module_protect_, &optional)) load_module_protect_ = nullptr;
  return true;
}

void EngineLibrary::Close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  zp_load_ = nullptr;
  zp_unload_ = nullptr;
  load_module_protect_ = nullptr;
  zp_rk_com_interface_ = nullptr;
  zp_plugin_info_ = nullptr;
}

bool LoadAndUnload(const EngineLibrary& engine, std::vector<std::string>* log) {
  bool ok = true;
  // Lives in this frame until after ZpUnload, since the engine keeps the pointer.
  HostTable table;
  const int loaded = engine.ZpLoad(&table);
  log->push_back("ZpLoad(host table) -> " + std::to_string(loaded));
  ok = ok && loaded == 1;

  const RuleEngineCreatorEntry* creators = nullptr;
  std::uint32_t count = 0;
  const int com = engine.ZpRkComInterface(&creators, &count);
  log->push_back("ZpRkComInterface -> " + std::to_string(com) + ", " + std::to_string(count) +
                 " creator(s)");
  if (com != 1 || count != 1 || !creators || !creators[0].creator) {
    log->push_back("no creator table");
    ok = false;
  } else {
    log->push_back("  creator 0: kind " + std::to_string(creators[0].kind) + ", library " +
                   Narrow(creators[0].library_name));
    IHipsRuleEngine* rule_engine = nullptr;
    const win::HRESULT hr = creators[0].creator(0, &rule_engine);
    log->push_back("CreateRuleEngine -> " + Hex(static_cast<std::uint32_t>(hr)));
    if (hr != win::S_OK || !rule_engine) {
      ok = false;
    } else {
      log->push_back("  driver status " + std::to_string(rule_engine->GetDriverStatus()));
      const win::ULONG left = rule_engine->Release();
      log->push_back("IHipsRuleEngine::Release -> " + std::to_string(left));
      // The creator handed out one reference, so releasing it must leave zero.
      ok = ok && left == 0;
    }
  }

  const int unloaded = engine.ZpUnload();
  log->push_back("ZpUnload -> " + std::to_string(unloaded));
  return ok && unloaded == 1;
}

std::string DefaultEnginePath() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a slash in the name, dlopen looks along the system's library search path.
  if (ec) return "libbulwark.so";
  return (self.parent_path() / "libbulwark.so").string();
}

}  // namespace host
