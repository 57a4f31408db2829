// The module loader of the simulated machine: LoadLibraryW / GetProcAddress / FreeLibrary over
// in-process stand-in libraries registered by name and real shared objects opened with dlopen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/types.h"

namespace win {

class Machine;

// A library's exports by name. Callers cast the FARPROC back to the function's own type.
using ModuleExports = std::map<std::string, FARPROC>;

template <class F>
FARPROC ExportOf(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x1;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x2;
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;

// How a name resolves, first match wins:
// 1. A library registered in-process under the name's file name ("Ostler.dll" also for
//    "C:\...\antivirus\Ostler.dll"); names compare with ASCII case folding, with or without
//    ".dll". The machine's sibling libraries are stand-ins registered this way.
// 2. A shared object on the machine's disk: a path (anything with a backslash, slash or colon)
//    maps through the sandbox, with WOW64 redirection; a bare name is looked for in the
//    product's program folder only (the profile's "program_folder"). ".dll" is added to a name
//    without an extension. The host file opened is the mapped path itself or, when that does not
//    exist, the same path with ".so" appended; it is opened with dlopen.
// Reference counts follow the Windows loader: loading a loaded module raises its count and gives
// the same HMODULE; the count reaching 0 unloads it (dlclose, or the registered unload hook).
// "kernel32.dll" and "ntdll.dll" are built in and always loaded; kernel32 exports
// IsWow64Process only while the machine's OsFacts say it does.
// Thread-safe. The loader lock is re-entrant, so a library's initialisers and unload hooks may
// call the loader on the same thread.
class Modules {
 public:
  explicit Modules(Machine& m);
  Modules(const Modules&) = delete;
  Modules& operator=(const Modules&) = delete;
  ~Modules();  // closes the shared objects still open; unload hooks do not run

  // Registers, or replaces, a stand-in library. A module already loaded keeps the definition it
  // was loaded with (as a loaded DLL keeps its image) until it is unloaded.
  void Register(const std::u16string& name, ModuleExports exports, std::function<void()> on_unload = {});
  // Removes a registration (later loads fall through to the disk); false when none.
  bool Unregister(const std::u16string& name);
  // Removes or sets one export of a registered library, seen at once by its loaded instance.
  bool RemoveExport(const std::u16string& name, const std::string& export_name);
  bool SetExport(const std::u16string& name, const std::string& export_name, FARPROC function);

  // The loader calls; errors as the Win32 calls below report them.
  HMODULE Load(const std::u16string& name, DWORD* error);
  FARPROC GetProc(HMODULE module, const char* name, DWORD* error);
  DWORD Free(HMODULE module);
  HMODULE Find(const std::u16string& name, DWORD* error);
  DWORD FileName(HMODULE module, std::u16string* path);
  // The reference count of a loaded module, 0 when it is not loaded (tests).
  int ReferenceCount(HMODULE module) const;

  // The HMODULE of the host program's executable (GetModuleHandleW(null)).
  static HMODULE HostModule();

 private:
  struct Definition;
  struct Loaded;
  HMODULE Insert(Loaded loaded);

  Machine& machine_;
  mutable std::recursive_mutex mu_;
  std::map<std::u16string, std::shared_ptr<Definition>> registered_;  // by module key
  std::map<std::uintptr_t, std::unique_ptr<Loaded>> loaded_;         // by HMODULE value
  std::uintptr_t next_base_;
};

// The Win32 calls, on the current machine's loader. Each sets the last error on failure.
// Null with ERROR_MOD_NOT_FOUND when nothing of that name exists, ERROR_BAD_EXE_FORMAT when the
// file is not a loadable shared object, ERROR_INVALID_PARAMETER for a null or empty name.
HMODULE LoadLibraryW(LPCWSTR name);
// `file` must be null; `flags` may be 0 or LOAD_WITH_ALTERED_SEARCH_PATH (the same search
// here). Data-file and image-resource loads are not simulated: ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
// Null with ERROR_PROC_NOT_FOUND when the module has no such export (ordinals are not
// simulated), ERROR_MOD_NOT_FOUND for a module that is not loaded.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// FALSE with ERROR_MOD_NOT_FOUND for a module that is not loaded.
BOOL FreeLibrary(HMODULE module);
// A loaded module by file name (its count unchanged); null `name` gives the host program.
HMODULE GetModuleHandleW(LPCWSTR name);
// The module's full path; a null module is the host program (the profile's "host_program",
// "C:\Program Files\Varnholt\1.0.0.1\OrvRtp.exe" by default). A registered library reports the
// path it was loaded by, or for a bare name the program folder (the system folder for the
// built-ins) and its file name. A short buffer receives a truncated, terminated path: the result
// is then `size` with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// An export's address as a 32-bit process holds it, for a 32-bit field that a driver is told:
// the low 32 bits of the simulated function's address (0 for null). The driver only keeps it.
inline DWORD Address32(FARPROC function) {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(function));
}

// The current machine's registrations (see Modules).
void RegisterModule(const std::u16string& name, ModuleExports exports, std::function<void()> on_unload = {});
bool UnregisterModule(const std::u16string& name);
bool RemoveModuleExport(const std::u16string& name, const std::string& export_name);

// Adds an export to a built-in module of every machine built afterwards ("kernel32.dll",
// "ntdll.dll", or another system library such as "advapi32.dll"). Other concerns of the machine
// call it from a static initialiser. Thread-safe.
void AddBuiltinExport(const std::u16string& module, const std::string& export_name, FARPROC function);

}  // namespace win
