#include "scan/com_module_cache.h"

#include <list>

#include "foundation/sync/lock.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/clock.h"
#include "platform/win/files.h"
#include "platform/win/modules.h"
#include "platform/win/path_text.h"

namespace {

struct Cache {
  std::list<ComModuleEntry> entries;
  CLock lock;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

// Built when the library is loaded, as the product builds its list and lock.
[[maybe_unused]] const Cache& g_cache_at_load = TheCache();

// The full, lower-cased path; empty when it cannot be made in 260 characters.
std::u16string FullLowerPath(const std::u16string& path) {
  char16_t buffer[win::MAX_PATH] = {};
  const win::DWORD n = win::GetFullPathNameW(path.c_str(), win::MAX_PATH, buffer, nullptr);
  if (n == 0 || n >= win::MAX_PATH) return {};
  return win::path_text::Fold(std::u16string_view(buffer, n));
}

ComModuleEntry* FindByModule(Cache& c, win::HMODULE module) {
  for (ComModuleEntry& e : c.entries) {
    if (e.module == module) return &e;
  }
  return nullptr;
}

ComModuleEntry* FindByPath(Cache& c, const std::u16string& lower_path) {
  for (ComModuleEntry& e : c.entries) {
    if (win::path_text::EqualFold(e.path, lower_path)) return &e;
  }
  return nullptr;
}

void Erase(Cache& c, const ComModuleEntry* entry) {
  for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
    if (&*it == entry) {
      c.entries.erase(it);
      return;
    }
  }
}

}  // namespace

std::u16string ComModuleCache::BuildModulePath(const std::u16string& name) {
  char16_t host[win::MAX_PATH] = {};
  const win::DWORD n = win::GetModuleFileNameW(nullptr, host, win::MAX_PATH);
  std::u16string folder(host, n < win::MAX_PATH ? n : 0);
  const std::size_t slash = folder.rfind(u'\\');
  folder.resize(slash == std::u16string::npos ? 0 : slash + 1);
  std::u16string beside = folder + name;
  if (win::GetFileAttributesW(beside.c_str()) != win::INVALID_FILE_ATTRIBUTES) return beside;
  std::u16string app = fshelper::PathHelper::GetAppFolder();
  if (app.empty() || app.back() != u'\\') app += u'\\';
  return app + name;
}

win::HMODULE ComModuleCache::LoadModule(const std::u16string& path) {
  const std::u16string full = FullLowerPath(path);
  if (full.empty()) return nullptr;
  Cache& c = TheCache();
  CAutoLock hold(c.lock);
  if (ComModuleEntry* e = FindByPath(c, full)) {
    ++e->references;
    e->idle_deadline = 0;
    return e->module;
  }
  win::HMODULE module = win::LoadLibraryW(full.c_str());
  if (module == nullptr) return nullptr;
  auto get = reinterpret_cast<DllGetClassObjectFn>(win::GetProcAddress(module, kDllGetClassObject));
  auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(win::GetProcAddress(module, kDllCanUnloadNow));
  if (get == nullptr || can_unload == nullptr) {
    win::FreeLibrary(module);
    return nullptr;
  }
  ComModuleEntry& e = c.entries.emplace_back();
  e.references = 1;
  e.module = module;
  e.path = full;
  e.get_class_object = get;
  e.can_unload_now = can_unload;
  return module;
}

void ComModuleCache::ReleaseModule(win::HMODULE module) {
  if (module == nullptr) return;
  Cache& c = TheCache();
  CAutoLock hold(c.lock);
  ComModuleEntry* e = FindByModule(c, module);
  if (e == nullptr) return;
  if (--e->references == 0 && e->can_unload_now() == win::S_OK) {
    win::FreeLibrary(e->module);
    Erase(c, e);
  }
}

bool ComModuleCache::IsModuleLoaded(const std::u16string& path, win::HMODULE module) {
  const std::u16string full = FullLowerPath(path);
  if (full.empty()) return false;
  Cache& c = TheCache();
  CAutoLock hold(c.lock);
  const ComModuleEntry* e = FindByPath(c, full);
  return e != nullptr && e->module == module;
}

win::HRESULT ComModuleCache::GetClassObject(win::HMODULE module, win::REFCLSID clsid, win::IClassFactory** out) {
  if (out == nullptr) return win::E_POINTER;
  Cache& c = TheCache();
  CAutoLock hold(c.lock);
  ComModuleEntry* e = FindByModule(c, module);
  if (e == nullptr) return win::E_FAIL;
  e->idle_deadline = 0;
  return e->get_class_object(clsid, win::IID_IClassFactory, reinterpret_cast<void**>(out));
}

void ComModuleCache::ReapIdleModules() {
  Cache& c = TheCache();
  CAutoLock hold(c.lock);
  for (auto it = c.entries.begin(); it != c.entries.end();) {
    if (it->can_unload_now() != win::S_OK) {
      ++it;
      continue;
    }
    const win::DWORD now = win::GetTickCount();
    // Tick counts wrap every 49.7 days: the deadline has passed when now is past it modulo 2^32.
    if (it->idle_deadline != 0 && static_cast<std::int32_t>(now - it->idle_deadline) > 0) {
      win::FreeLibrary(it->module);
      it = c.entries.erase(it);
      continue;
    }
    if (it->references == 0) {
      it->idle_deadline = now + kIdleMs;
      if (it->idle_deadline == 0) it->idle_deadline = 1;
    }
    ++it;
  }
}

void ComModuleCache::ReleaseModuleSlot(ComModuleSlot* slot) {
  win::HMODULE module = slot->exchange(nullptr);
  if (module == nullptr) return;
  ReleaseModule(module);
  ReapIdleModules();
}

win::HRESULT ComModuleCache::EnsureModule(ComModuleSlot* slot, const std::u16string& path) {
  if (win::HMODULE held = slot->load()) return IsModuleLoaded(path, held) ? win::S_OK : win::E_FAIL;
  win::HMODULE module = LoadModule(path);
  if (module == nullptr) return win::E_FAIL;
  win::HMODULE expected = nullptr;
  if (slot->compare_exchange_strong(expected, module)) return win::S_OK;
  ReleaseModule(module);
  return expected == module ? win::S_OK : win::E_FAIL;
}

win::HRESULT ComModuleCache::CreateInstance(const std::u16string& path, ComModuleSlot* slot, win::REFCLSID clsid,
                                            win::REFIID iid, void** out) {
  if (out == nullptr) return win::E_POINTER;
  *out = nullptr;
  win::HRESULT hr = EnsureModule(slot, path);
  if (win::FAILED(hr)) return hr;
  win::IClassFactory* factory = nullptr;
  hr = GetClassObject(slot->load(), clsid, &factory);
  if (win::FAILED(hr)) return hr;
  if (factory == nullptr) return win::E_FAIL;
  hr = factory->CreateInstance(nullptr, iid, out);
  factory->Release();
  return hr;
}

int ComModuleCache::EntryCount() {
  Cache& c = TheCache();
  CAutoLock hold(c.lock);
  return static_cast<int>(c.entries.size());
}

win::LONG ComModuleCache::References(win::HMODULE module) {
  Cache& c = TheCache();
  CAutoLock hold(c.lock);
  const ComModuleEntry* e = FindByModule(c, module);
  return e != nullptr ? e->references.load() : -1;
}
