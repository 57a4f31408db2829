/*
 * Loads, looks up and unloads the libraries of a simulated Windows machine. Built-in exports
 * collect in a process-wide table, which each Modules copies when it is constructed; registrations
 * and loaded modules then belong to that one machine. Load tries the registered definitions first
 * and the machine's disk second, and Insert gives the result a fresh handle that GetProc, Free and
 * FileName look up again. The Modules methods hand back error codes, and the Win32 functions at
 * the end call them on the current machine and turn those codes into the last error.
 */
#include "platform/win/modules.h"

#include "platform/win/current_process.h"

#include <dlfcn.h>

#include <vector>

#include "platform/win/clock.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "platform/win/known_folders.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/os_version.h"
#include "platform/win/path_text.h"
#include "platform/win/wow64_redirection.h"

namespace win {

// Held by shared pointer from both the registration and the loaded module. Changing exports in
// place therefore reaches a loaded instance, while registering the name again swaps only the
// registration's pointer.
struct Modules::Definition {
  std::u16string file_name;  // as registered, with ".dll" added when it had no extension
  ModuleExports exports;
  std::function<void()> on_unload;
  bool system = false;       // a built-in system library: it lives in the system folder
  std::function<bool(const std::string&)> hidden;  // exports the machine does not offer now
};

// Either definition or dl is set, and the code tells the two kinds of module apart by testing
// definition.
struct Modules::Loaded {
  std::shared_ptr<Definition> definition;  // a registered library; else a shared object
  void* dl = nullptr;
  std::u16string key;
  std::u16string path;          // what GetModuleFileNameW reports
  std::filesystem::path host;   // the shared object's host file
  // Starts at 1 because the load that creates the entry already counts as a reference.
  int references = 1;
  bool pinned = false;          // the built-ins stay loaded whatever FreeLibrary is called
};

namespace {


// Where HMODULEs start: like image bases, spaced 64 KiB apart and never reused, so a stale
// handle of an unloaded module stays invalid.
constexpr std::uintptr_t kFirstModuleBase = 0x10000000u;
// The third module inserted, for example, gets 0x10000000 + 2 * 0x10000 = 0x10020000.
constexpr std::uintptr_t kModuleSpacing = 0x10000u;
// Lies below kFirstModuleBase, and bases only grow from there, so the executable's handle does not
// collide with a loaded module's.
constexpr std::uintptr_t kHostModuleBase = 0x00400000u;  // the executable's usual image base

// A colon counts as well, so "C:Ostler.dll" is a path even without a backslash.
bool HasPath(std::u16string_view name) { return name.find_first_of(u"\\/:") != std::u16string_view::npos; }

// The name's file name, with ".dll" added when it has no extension (a trailing "." means none).
std::u16string FileNameOf(std::u16string_view name) {
  // Examples: "C:\x\Ostler" gives "Ostler.dll", "Ostler." gives "Ostler", and "Ostler.bin" stays
  // as it is.
  const std::size_t cut = name.find_last_of(u"\\/:");
  std::u16string file(cut == std::u16string_view::npos ? name : name.substr(cut + 1));
  if (!file.empty() && file.back() == u'.') file.pop_back();
  else if (file.find(u'.') == std::u16string::npos) file += u".dll";
  return file;
}

// Modules compare by folded file name without ".dll": "KERNEL32", "kernel32.dll" are one.
std::u16string KeyOf(std::u16string_view name) {
  std::u16string key = path_text::Fold(FileNameOf(name));
  // The length test keeps a name that is nothing but ".dll" from becoming an empty key. Only
  // ".dll" is dropped: "Ostler.DLL" becomes "ostler", but "Ostler.exe" becomes "ostler.exe".
  if (key.size() > 4 && key.ends_with(u".dll")) key.resize(key.size() - 4);
  return key;
}

struct BuiltinTable {
  std::mutex mu;
  std::map<std::u16string, std::pair<std::u16string, ModuleExports>> modules;  // by key
};

// The table is a local static, built on the first call. Static initialisers in other source files
// can therefore add exports whatever order the files are initialised in.
BuiltinTable& Builtins() {
  static BuiltinTable table;
  return table;
}

// ExportOf erases each function's type so that they fit one map; a caller has to cast the pointer
// back to the exact signature before calling it.
ModuleExports Kernel32Exports() {
  return {
      {"IsWow64Process", ExportOf(&IsWow64Process)},
      {"GetCurrentProcess", ExportOf(&GetCurrentProcess)},
      {"GetVersion", ExportOf(&GetVersion)},
      {"GetVersionExW", ExportOf(&GetVersionExW)},
      {"GetTickCount", ExportOf(&GetTickCount)},
      {"GetTickCount64", ExportOf(&GetTickCount64)},
      {"GetLastError", ExportOf(&GetLastError)},
      {"SetLastError", ExportOf(&SetLastError)},
      {"Wow64DisableWow64FsRedirection", ExportOf(&Wow64DisableWow64FsRedirection)},
      {"Wow64RevertWow64FsRedirection", ExportOf(&Wow64RevertWow64FsRedirection)},
      {"GetWindowsDirectoryW", ExportOf(&GetWindowsDirectoryW)},
      {"GetSystemDirectoryW", ExportOf(&GetSystemDirectoryW)},
      {"GetSystemWindowsDirectoryW", ExportOf(&GetSystemWindowsDirectoryW)},
      {"GetSystemWow64DirectoryW", ExportOf(&GetSystemWow64DirectoryW)},
      {"GetEnvironmentVariableW", ExportOf(&GetEnvironmentVariableW)},
      {"ExpandEnvironmentStringsW", ExportOf(&ExpandEnvironmentStringsW)},
      {"CreateFileW", ExportOf(&CreateFileW)},
      {"CloseHandle", ExportOf(&CloseHandle)},
      {"GetFileAttributesW", ExportOf(&GetFileAttributesW)},
      {"LoadLibraryW", ExportOf(&LoadLibraryW)},
      {"LoadLibraryExW", ExportOf(&LoadLibraryExW)},
      {"GetProcAddress", ExportOf(&GetProcAddress)},
      {"FreeLibrary", ExportOf(&FreeLibrary)},
      {"GetModuleHandleW", ExportOf(&GetModuleHandleW)},
      {"GetModuleFileNameW", ExportOf(&GetModuleFileNameW)},
  };
}

}  // namespace

void AddBuiltinExport(const std::u16string& module, const std::string& export_name, FARPROC function) {
  BuiltinTable& t = Builtins();
  std::lock_guard<std::mutex> lock(t.mu);
  auto& entry = t.modules[KeyOf(module)];
  // The first export added for a module fixes its file name; later calls with another spelling
  // share the key and leave the name alone.
  if (entry.first.empty()) entry.first = FileNameOf(module);
  entry.second[export_name] = function;
}

// Works on a copy of the built-in table, so the table's lock is held only for the copying and
// exports added later do not reach this machine.
Modules::Modules(Machine& m) : machine_(m), next_base_(kFirstModuleBase) {
  std::map<std::u16string, std::pair<std::u16string, ModuleExports>> builtins;
  {
    BuiltinTable& t = Builtins();
    std::lock_guard<std::mutex> lock(t.mu);
    builtins = t.modules;
  }
  auto& kernel32 = builtins[u"kernel32"];
  kernel32.first = u"kernel32.dll";
  // emplace does not overwrite, so an export that AddBuiltinExport already supplied under the same
  // name wins over the one listed here.
  for (auto& [name, fn] : Kernel32Exports()) kernel32.second.emplace(name, fn);
  // Indexing creates the entry if nobody added an export, so ntdll exists even with an empty
  // export list.
  builtins[u"ntdll"].first = u"ntdll.dll";
  for (auto& [key, entry] : builtins) {
    auto def = std::make_shared<Definition>();
    def->file_name = entry.first;
    def->exports = std::move(entry.second);
    def->system = true;
    if (key == u"kernel32") {
      // Windows before XP SP2 has no IsWow64Process; the machine's facts decide.
      def->hidden = [this](const std::string& name) {
        // Evaluated at each GetProc call, not once here, so a later change to the machine's facts
        // takes effect at the next lookup.
        return name == "IsWow64Process" && !machine_.os().is_wow64_exported;
      };
    }
    registered_[key] = def;
    // Only these two start out loaded. Other system libraries are merely registered and get a
    // handle when Load first asks for them. The path stays empty here and FileName works it out on
    // request.
    if (key == u"kernel32" || key == u"ntdll") {
      Loaded l;
      l.definition = def;
      l.key = key;
      l.pinned = true;
      Insert(std::move(l));
    }
  }
}

Modules::~Modules() {
  // One dlclose per entry is enough, because Load calls dlopen once for each entry and counts
  // further loads in references.
  for (auto& [base, l] : loaded_)
    if (l->dl) ::dlclose(l->dl);
}

// This value is not a key in loaded_, so GetProc and FileName must test for it before they search
// the table.
HMODULE Modules::HostModule() { return reinterpret_cast<HMODULE>(kHostModuleBase); }

// Callers hold mu_, except the constructor, where no other thread can reach the object yet. The
// base moves forward on each call and is not handed back when a module is freed.
HMODULE Modules::Insert(Loaded loaded) {
  const std::uintptr_t base = next_base_;
  next_base_ += kModuleSpacing;
  loaded_[base] = std::make_unique<Loaded>(std::move(loaded));
  return reinterpret_cast<HMODULE>(base);
}

void Modules::Register(const std::u16string& name, ModuleExports exports, std::function<void()> on_unload) {
  auto def = std::make_shared<Definition>();
  def->file_name = FileNameOf(name);
  def->exports = std::move(exports);
  def->on_unload = std::move(on_unload);
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // Replaces only the map's pointer; a loaded module keeps the old definition alive through its
  // own.
  registered_[KeyOf(name)] = std::move(def);
}

bool Modules::Unregister(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return registered_.erase(KeyOf(name)) != 0;
}

bool Modules::RemoveExport(const std::u16string& name, const std::string& export_name) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  auto it = registered_.find(KeyOf(name));
  return it != registered_.end() && it->second->exports.erase(export_name) != 0;
}

bool Modules::SetExport(const std::u16string& name, const std::string& export_name, FARPROC function) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  auto it = registered_.find(KeyOf(name));
  if (it == registered_.end()) return false;
  // Adds the export or replaces an existing one, but does not create a registration: an unknown
  // library gives false.
  it->second->exports[export_name] = function;
  return true;
}

// Returns the handle of the module already loaded under this identity with its count raised, or
// inserts a new one. On failure the result is null and the reason is in *error.
HMODULE Modules::Load(const std::u16string& name, DWORD* error) {
  *error = ERROR_SUCCESS;
  if (name.empty() || name.find(u'\0') != std::u16string::npos) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  const std::u16string key = KeyOf(name);
  // Held through dlopen as well. The mutex is recursive, so a library initialiser that calls the
  // loader on this thread does not deadlock.
  std::lock_guard<std::recursive_mutex> lock(mu_);
  FileSystem& files = machine_.files();

  // 1. A registered stand-in, under its file name whatever folder the name gives.
  if (auto it = registered_.find(key); it != registered_.end()) {
    for (auto& [base, l] : loaded_) {
      // The definition test passes over shared objects with the same key, which are matched by
      // host file further down.
      if (l->definition && l->key == key) {
        ++l->references;
        return reinterpret_cast<HMODULE>(base);
      }
    }
    Loaded l;
    l.definition = it->second;
    l.key = key;
    if (HasPath(name)) {
      std::u16string cwd;
      files.GetKnownFolder(KnownFolder::kCurrentDirectory, &cwd);
      WindowsPath p;
      l.path = ParseWindowsPath(name, cwd, &p) == ERROR_SUCCESS ? p.Text() : name;
    } else {
      std::u16string folder;
      if (it->second->system) {
        files.GetKnownFolder(KnownFolder::kSystem, &folder);
        folder += u'\\';
      } else {
        files.GetKnownFolder(KnownFolder::kProgramFolder, &folder);
      }
      l.path = folder + it->second->file_name;
    }
    return Insert(std::move(l));
  }

  // 2. A shared object on the machine's disk: by its path, or a bare name in the program folder.
  std::u16string candidate;
  if (HasPath(name)) {
    candidate = name;
    const std::u16string file = FileNameOf(name);
    const std::size_t cut = name.find_last_of(u"\\/:");
    // Keeps the folder with its separator and completes only the file name: "C:\x\Ostler" becomes
    // "C:\x\Ostler.dll".
    candidate = name.substr(0, cut + 1) + file;
  } else {
    std::u16string folder;
    // A machine that does not provide a program folder has nowhere to look for a bare name, so
    // that case is reported as a missing module; other errors pass through unchanged.
    if (DWORD e = files.GetKnownFolder(KnownFolder::kProgramFolder, &folder)) {
      *error = e == ERROR_CALL_NOT_IMPLEMENTED ? ERROR_MOD_NOT_FOUND : e;
      return nullptr;
    }
    if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
    candidate = folder + FileNameOf(name);
  }
  std::filesystem::path host;
  // Besides answering, this leaves the mapped path in host. The error_code overload makes a failed
  // file query count as "not there" instead of throwing.
  auto exists = [&](const std::u16string& path) {
    std::error_code ec;
    return files.HostPath(path, &host) == ERROR_SUCCESS && std::filesystem::is_regular_file(host, ec);
  };
  // The order matters: the second test runs only if the first fails, so host ends up naming the
  // file that was found. "Ostler.dll" is tried first, then "Ostler.dll.so".
  if (!exists(candidate) && !exists(candidate + u".so")) {
    *error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  // Compares host files, not keys, so different Windows spellings that map to one host path share
  // a module, while equal file names in two folders stay separate. This must come before dlopen,
  // which would raise the system's own count without a matching dlclose in Free.
  for (auto& [base, l] : loaded_) {
    if (!l->definition && l->host == host) {
      ++l->references;
      return reinterpret_cast<HMODULE>(base);
    }
  }
#if defined(BULWARK_TSAN)
  // Under ThreadSanitizer a library's atexit handlers run at process exit, not at FreeLibrary's
  // dlclose, so the library stays mapped for them.
  constexpr int kStayResident = RTLD_NODELETE;
#else
  constexpr int kStayResident = 0;
#endif
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps the
  // library's symbols from satisfying references in libraries loaded afterwards.
  void* dl = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL | kStayResident);
  if (!dl) {
    *error = ERROR_BAD_EXE_FORMAT;
    return nullptr;
  }
  Loaded l;
  l.dl = dl;
  l.key = key;
  l.host = host;
  std::u16string cwd;
  files.GetKnownFolder(KnownFolder::kCurrentDirectory, &cwd);
  WindowsPath p;
  // Built from candidate, not from host, so the module reports its Windows path and an appended
  // ".so" does not show.
  l.path = ParseWindowsPath(candidate, cwd, &p) == ERROR_SUCCESS ? p.Text() : candidate;
  return Insert(std::move(l));
}

FARPROC Modules::GetProc(HMODULE module, const char* name, DWORD* error) {
  *error = ERROR_SUCCESS;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (module == HostModule()) {
    *error = ERROR_PROC_NOT_FOUND;  // the simulated executable exports nothing
    return nullptr;
  }
  // The handle is used only as a number to search for and is not dereferenced, so a stale or
  // invented one ends in an error.
  auto it = loaded_.find(reinterpret_cast<std::uintptr_t>(module));
  if (it == loaded_.end()) {
    *error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  // Values below 64 Ki are ordinals, which no simulated library exports.
  if (reinterpret_cast<std::uintptr_t>(name) < 0x10000u) {
    *error = ERROR_PROC_NOT_FOUND;
    return nullptr;
  }
  const Loaded& l = *it->second;
  FARPROC fn = nullptr;
  if (l.definition) {
    auto e = l.definition->exports.find(name);
    // A hidden export gives the same error as one that does not exist, so the caller cannot tell
    // the two apart.
    if (e != l.definition->exports.end() && !(l.definition->hidden && l.definition->hidden(name))) fn = e->second;
  } else {
    fn = reinterpret_cast<FARPROC>(::dlsym(l.dl, name));
  }
  if (!fn) *error = ERROR_PROC_NOT_FOUND;
  return fn;
}

DWORD Modules::Free(HMODULE module) {
  // Declared before the lock and therefore destroyed after it is released: the entry, and the
  // definition if this was its last owner, are torn down outside the lock. The unload hook itself
  // still runs under it.
  std::unique_ptr<Loaded> gone;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  auto it = loaded_.find(reinterpret_cast<std::uintptr_t>(module));
  if (it == loaded_.end()) return ERROR_MOD_NOT_FOUND;
  Loaded& l = *it->second;
  // The start-up reference of a pinned module cannot be given up. Loading kernel32 raises its
  // count from 1 to 2, one call here brings it back to 1, and further calls succeed without
  // changing anything.
  if (l.pinned && l.references == 1) return ERROR_SUCCESS;
  if (--l.references > 0) return ERROR_SUCCESS;
  gone = std::move(it->second);
  loaded_.erase(it);
  // The module is out of the table before its clean-up runs, so a hook that calls the loader
  // sees it unloaded.
  if (gone->dl) ::dlclose(gone->dl);
  else if (gone->definition && gone->definition->on_unload) gone->definition->on_unload();
  return ERROR_SUCCESS;
}

HMODULE Modules::Find(const std::u16string& name, DWORD* error) {
  *error = ERROR_SUCCESS;
  const std::u16string key = KeyOf(name);
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // Walks the table in handle order, which is load order, so among shared objects with the same
  // file name the earliest one still loaded is found.
  for (auto& [base, l] : loaded_)
    if (l->key == key) return reinterpret_cast<HMODULE>(base);
  std::u16string host;
  // The executable is tried last. Its key keeps the extension, so "host.exe" has to be asked for
  // in full; "host" alone becomes a different key.
  if (machine_.files().GetKnownFolder(KnownFolder::kHostProgram, &host) == ERROR_SUCCESS && KeyOf(host) == key)
    return HostModule();
  *error = ERROR_MOD_NOT_FOUND;
  return nullptr;
}

DWORD Modules::FileName(HMODULE module, std::u16string* path) {
  if (!module || module == HostModule()) {
    // A played process takes the place of the host program here, so its image path is reported
    // instead of the profile's.
    if (const PlayedProcess* played = PlayedProcessOf(machine_)) {
      *path = played->image_path;
      return ERROR_SUCCESS;
    }
    return machine_.files().GetKnownFolder(KnownFolder::kHostProgram, path);
  }
  std::lock_guard<std::recursive_mutex> lock(mu_);
  auto it = loaded_.find(reinterpret_cast<std::uintptr_t>(module));
  if (it == loaded_.end()) return ERROR_MOD_NOT_FOUND;
  *path = it->second->path;
  if (path->empty() && it->second->definition) {
    // A built-in loaded at start-up: its path is the system folder's.
    std::u16string folder;
    machine_.files().GetKnownFolder(KnownFolder::kSystem, &folder);
    *path = folder + u"\\" + it->second->definition->file_name;
  }
  return ERROR_SUCCESS;
}

int Modules::ReferenceCount(HMODULE module) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  auto it = loaded_.find(reinterpret_cast<std::uintptr_t>(module));
  return it == loaded_.end() ? 0 : it->second->references;
}

HMODULE LoadLibraryW(LPCWSTR name) {
  // Must come before the call to Load, whose string parameter cannot be built from a null pointer.
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error;
  HMODULE h = CurrentMachine().modules().Load(name, &error);
  // The last error is written only on failure, so a successful load leaves the caller's earlier
  // value in place.
  if (!h) SetLastError(error);
  return h;
}

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  // Masking out the one accepted flag leaves any other bit visible: 0 and 0x8 pass, while 0x2 or
  // 0xA is refused.
  if (file || (flags & ~LOAD_WITH_ALTERED_SEARCH_PATH)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryW(name);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  DWORD error;
  FARPROC fn = CurrentMachine().modules().GetProc(module, name, &error);
  if (!fn) SetLastError(error);
  return fn;
}

BOOL FreeLibrary(HMODULE module) {
  if (DWORD e = CurrentMachine().modules().Free(module)) {
    SetLastError(e);
    return FALSE;
  }
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  // Answered without touching the current machine, since the executable's handle is a constant.
  if (!name) return Modules::HostModule();
  DWORD error;
  HMODULE h = CurrentMachine().modules().Find(name, &error);
  if (!h) SetLastError(error);
  return h;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::u16string path;
  if (DWORD e = CurrentMachine().modules().FileName(module, &path)) {
    SetLastError(e);
    return 0;
  }
  // A zero size has to leave here, because size - 1 below would wrap around to a huge count.
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The size counts the terminator. A path of 10 characters with size 10 stores 9 and the
  // terminator, and returns 10 with an error set; with size 11 it fits and also returns 10. At
  // that boundary only the last error tells the two apart.
  if (path.size() >= size) {
    std::copy(path.begin(), path.begin() + size - 1, buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

// This and the two functions below act on whichever machine is current at the time of the call;
// other machines keep their own registrations.
void RegisterModule(const std::u16string& name, ModuleExports exports, std::function<void()> on_unload) {
  CurrentMachine().modules().Register(name, std::move(exports), std::move(on_unload));
}

bool UnregisterModule(const std::u16string& name) { return CurrentMachine().modules().Unregister(name); }

bool RemoveModuleExport(const std::u16string& name, const std::string& export_name) {
  return CurrentMachine().modules().RemoveExport(name, export_name);
}

}  // namespace win
