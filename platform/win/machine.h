// The simulated computer that the engine and the installer run on: OS facts, handles and kernel
// objects, clock, registry, files and modules. Tests build a fresh Machine per test; the host and
// the installer load one from a machine directory and save it back.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/win/handles.h"
#include "platform/win/types.h"

namespace win {

class Kernel;
class Clock;
class Registry;
class SimRegistry;
class FileSystem;
class SimFileSystem;
class Modules;

// What GetVersionExW, GetVersion and IsWow64Process report. The engine is a 32-bit program, so
// on 64-bit Windows it runs under WOW64 and `wow64` is true.
// What the virtual-machine probes find. No probe instruction is ever run: the machine answers
// for the processor. An answer left empty means the instruction faults, as on bare hardware.
struct VmProbeInputs {
  WORD ldt_selector = 0;                    // what SLDT reads
  std::optional<DWORD> backdoor_answer;     // the hypervisor back door's answer register
  std::optional<DWORD> virtual_pc_answer;   // the Virtual PC guest instruction's answer
};

struct OsFacts {
  DWORD major = 6;
  DWORD minor = 1;
  DWORD build = 7601;
  WORD service_pack_major = 1;
  WORD service_pack_minor = 0;
  std::u16string csd_version = u"Service Pack 1";
  BYTE product_type = 1;  // VER_NT_WORKSTATION
  bool is_64bit = false;  // 64-bit Windows: the 32-bit engine runs under WOW64
  bool get_version_fails = false;       // GetVersionExW answers FALSE
  bool is_wow64_exported = true;        // kernel32 exports IsWow64Process
  VmProbeInputs vm_probes;              // profile section "vm_probes"
};

// How often each probe was asked, so that tests can tell which ran.
struct VmProbeCounts {
  std::atomic<int> ldt_selector{0};
  std::atomic<int> backdoor{0};
  std::atomic<int> virtual_pc{0};
};

// Machine-wide settings that are not Windows facts: values of the stand-ins that the machine
// profile may set. Each later stand-in adds its own field with its default.
struct MachineSettings {
  UINT active_code_page = 1252;  // CP_ACP
  UINT oem_code_page = 437;      // CP_OEMCP
  DWORD current_process_id = 1234;  // the process that hosts the engine (GetCurrentProcessId)
};

// A concern of the machine that a later layer adds (processes, services, devices, ...): built on
// first use through Machine::Part, saved back under its section name.
class MachinePart {
 public:
  virtual ~MachinePart() = default;
  // Writes the part's profile section; leaving `section` null writes nothing.
  virtual void SaveProfile(nlohmann::json& section) const { (void)section; }
};

class Machine {
 public:
  // A blank machine (32-bit Windows 7 SP1) whose drives live in a fresh temporary folder that is
  // removed with the machine.
  Machine();
  // A blank machine whose drives live under `root` (kept on destruction).
  explicit Machine(std::filesystem::path root);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine();

  // Loads the profile `dir`/machine.json; the drives are the folders of `dir` ("c" for C:\).
  // Null with `*error` set when the profile is missing or malformed; nothing is changed on disk.
  static std::unique_ptr<Machine> Load(const std::filesystem::path& dir, std::string* error);
  // Writes the profile back to root()/machine.json: a temporary file, flushed, then renamed over
  // the old one, so a crash at any point leaves either the old or the new profile whole.
  bool Save(std::string* error) const;
  // The profile as JSON text (what Save writes).
  std::string ProfileText() const;

  const std::filesystem::path& root() const { return root_; }

  OsFacts& os() { return os_; }
  const OsFacts& os() const { return os_; }
  VmProbeCounts& vm_probe_counts() { return vm_probe_counts_; }
  MachineSettings& settings() { return settings_; }
  const MachineSettings& settings() const { return settings_; }
  HandleTable& handles() { return handles_; }

  Kernel& kernel() { return *kernel_; }
  Clock& clock() { return *clock_; }

  // The active registry and file system: the simulation, unless a test installed a wrapper
  // (which then usually forwards to the simulation). Set back with null.
  Registry& registry() { return registry_override_ ? *registry_override_ : registry_base(); }
  void set_registry_override(Registry* r) { registry_override_ = r; }
  SimRegistry& sim_registry() { return *registry_; }
  FileSystem& files() { return files_override_ ? *files_override_ : files_base(); }
  void set_files_override(FileSystem* f) { files_override_ = f; }
  SimFileSystem& sim_files() { return *files_; }

  Modules& modules() { return *modules_; }

  // The part stored under `name`, built with `make` on its first use (thread-safe). A part
  // reads its section of the loaded profile with ProfileSection(name) when it is built.
  MachinePart& Part(const std::string& name, const std::function<std::unique_ptr<MachinePart>(Machine&)>& make);
  template <class T>
  T& Part(const std::string& name) {
    return static_cast<T&>(Part(name, [](Machine& m) { return std::unique_ptr<MachinePart>(new T(m)); }));
  }
  // The section `name` of the profile this machine was loaded from, or null.
  const nlohmann::json* ProfileSection(const std::string& name) const;

 private:
  void Build();
  bool ApplyProfile(const nlohmann::json& j, std::string* error);
  Registry& registry_base();
  FileSystem& files_base();

  std::filesystem::path root_;
  bool owns_root_ = false;
  OsFacts os_;
  VmProbeCounts vm_probe_counts_;
  MachineSettings settings_;
  HandleTable handles_;
  std::unique_ptr<Kernel> kernel_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<SimRegistry> registry_;
  Registry* registry_override_ = nullptr;
  std::unique_ptr<SimFileSystem> files_;
  FileSystem* files_override_ = nullptr;
  std::unique_ptr<Modules> modules_;
  mutable std::recursive_mutex parts_mu_;
  std::map<std::string, std::unique_ptr<MachinePart>> parts_;
  std::unique_ptr<nlohmann::json> loaded_profile_;
};

// The machine that the Windows-named calls of this layer act on. Exactly one is current at a
// time; the host, the installer and each test set it. CurrentMachine() aborts with a clear
// message when none is set.
Machine& CurrentMachine();
Machine* CurrentMachinePtr();
// Makes `m` current and returns the previous one.
Machine* SetCurrentMachine(Machine* m);

// Test helper: a fresh blank machine, current for the scope.
class ScopedMachine {
 public:
  ScopedMachine() : prev_(SetCurrentMachine(&machine_)) {}
  ~ScopedMachine() { SetCurrentMachine(prev_); }
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;
  Machine& operator*() { return machine_; }
  Machine* operator->() { return &machine_; }

 private:
  Machine machine_;
  Machine* prev_;
};

}  // namespace win
