// ComModuleCache: the process-wide cache of in-process COM server DLLs that the engine library
// loads itself, without class registration. Each DLL is loaded once and counted; clients hold
// their reference in a module slot. Every operation takes the cache lock; thread-safe.
#pragma once

#include <atomic>
#include <string>

#include "platform/win/com.h"
#include "scan/com_interfaces.h"

// One loaded DLL.
struct ComModuleEntry {
  std::atomic<win::LONG> references{0};
  win::HMODULE module = nullptr;
  win::DWORD idle_deadline = 0;  // tick count; 0: none
  std::u16string path;           // full, lower-cased
  DllGetClassObjectFn get_class_object = nullptr;
  DllCanUnloadNowFn can_unload_now = nullptr;
};

// A client's reference in the cache: the module handle, exchanged atomically.
using ComModuleSlot = std::atomic<win::HMODULE>;

class ComModuleCache {
 public:
  // How long an unreferenced DLL that agrees to unload stays loaded before a reaping pass frees it.
  static constexpr win::DWORD kIdleMs = 5000;

  // The host executable's folder and `name`; when no file is there, the program folder and `name`.
  static std::u16string BuildModulePath(const std::u16string& name);
  // The module of the DLL at `path` with one more reference; 0 when it cannot be loaded, lacks
  // one of the two exports, or its full path is longer than 259 characters.
  static win::HMODULE LoadModule(const std::u16string& path);
  // Drops one reference; the last one frees the DLL when its DllCanUnloadNow agrees.
  static void ReleaseModule(win::HMODULE module);
  static bool IsModuleLoaded(const std::u16string& path, win::HMODULE module);
  // The DLL's class object for `clsid` (IClassFactory). E_POINTER for a null out, E_FAIL for a
  // module the cache does not hold.
  static win::HRESULT GetClassObject(win::HMODULE module, win::REFCLSID clsid, win::IClassFactory** out);
  // Frees unreferenced DLLs whose idle deadline has passed and gives the others a deadline.
  static void ReapIdleModules();
  // Empties the slot; a reference it held is released and idle DLLs reaped.
  static void ReleaseModuleSlot(ComModuleSlot* slot);
  // Fills an empty slot with a reference to the DLL at `path`; S_OK when the slot holds it.
  static win::HRESULT EnsureModule(ComModuleSlot* slot, const std::u16string& path);
  // A new object of `clsid` from the DLL at `path`, as interface `iid`; the DLL's reference
  // stays in the slot also when a later step fails.
  static win::HRESULT CreateInstance(const std::u16string& path, ComModuleSlot* slot, win::REFCLSID clsid,
                                     win::REFIID iid, void** out);

  // Tests: the number of entries, and the references of the entry holding `module` (-1: none).
  static int EntryCount();
  static win::LONG References(win::HMODULE module);
};
