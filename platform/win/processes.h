// The process table of the simulated machine (pid, parent, image path, command line, session,
// WOW64, user, threads) and the Windows calls that read it: OpenProcess, the toolhelp snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/win/kernel.h"
#include "platform/win/machine.h"
#include "platform/win/types.h"
#include "platform/win/waitable.h"

namespace win {

struct ThreadRecord {
  DWORD thread_id = 0;
  ULONG_PTR start_address = 0;
  // The thread's stack as a walk finds it: each frame's program counter, innermost first.
  std::vector<std::uint64_t> frames;
};

// A module mapped into a process: its file (whose headers the process's memory shows at `base`)
// and the size of its image.
struct ModuleRecord {
  std::u16string path;
  std::uint64_t base = 0;
  std::uint32_t size = 0;
};

// A region of a process's memory that is no module: its state and type are MEM_* values of
// process_memory.h (committed private memory by default).
struct RegionRecord {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  DWORD state = 0x1000;   // MEM_COMMIT
  DWORD type = 0x20000;   // MEM_PRIVATE
};

struct ProcessRecord {
  DWORD process_id = 0;
  DWORD parent_process_id = 0;
  std::u16string image_path;    // DOS path of the executable
  std::u16string command_line;
  DWORD session_id = 0;
  bool wow64 = false;           // a 32-bit process on 64-bit Windows
  std::u16string user;          // account name, e.g. "MACHINE\\user" or "SYSTEM"
  std::vector<ThreadRecord> threads;
  // What the process's parameter block holds besides the command line, and whether its string
  // addresses are absolute (normalised) or offsets from the block.
  std::u16string window_title;
  std::u16string current_directory;
  bool params_normalized = true;
  std::vector<ModuleRecord> modules;  // in load order: the executable, ntdll, kernel32, ...
  std::vector<RegionRecord> regions;
};

// The machine part "processes". Thread-safe: every operation takes the table's lock and hands
// out copies. The machine's own process (the one that hosts the engine,
// MachineSettings::current_process_id) is in the table from its construction; a profile may
// describe it like any other.
class Processes final : public MachinePart {
 public:
  // The section name in the machine profile.
  static constexpr const char* kSection = "processes";

  // The table of `m`, filled from the "processes" section of the profile `m` was loaded from.
  // A malformed section leaves the own process only and is kept for the save (profile_error()
  // says why), so a profile that this build cannot read loses nothing.
  explicit Processes(Machine& m);
  Processes(const Processes&) = delete;
  Processes& operator=(const Processes&) = delete;

  // Adds `record`, replacing any record of the same id. Id 0 is refused (false).
  bool Add(const ProcessRecord& record);
  // Removes the process; false when it was not in the table.
  bool Remove(DWORD process_id);
  // Copies the process's record; false when it is not in the table.
  bool Find(DWORD process_id, ProcessRecord* out) const;
  // Every record, ordered by process id.
  std::vector<ProcessRecord> Snapshot() const;

  // The "processes" section of the machine profile: an array of
  // {"pid", "parent", "image", "command_line", "session", "wow64", "user",
  //  "threads": [{"tid", "start", "frames"}], "window_title", "current_directory",
  //  "params_normalized", "modules": [{"path", "base", "size"}],
  //  "regions": [{"base", "size", "state", "type"}]}; texts in UTF-8; keys after "threads" are
  //  optional (process_memory_profile.cpp reads them). LoadProfile replaces the table (the own
  // process stays when the profile does not describe it) and throws nlohmann::json errors for a
  // malformed section, leaving the table unchanged.
  void LoadProfile(const nlohmann::json& section);
  // Writes the table; writes nothing (the loaded section stays) while the profile's section
  // could not be read and no LoadProfile has replaced it since.
  void SaveProfile(nlohmann::json& section) const override;
  // Why the profile's section was not loaded; empty when it was, or when there was none.
  std::string profile_error() const;

 private:
  Machine& machine_;
  mutable std::mutex mu_;
  std::map<DWORD, ProcessRecord> table_;
  std::string profile_error_;
};

// The process table of `m` (the machine part "processes", built on first use).
Processes& MachineProcesses(Machine& m);

// What a process handle holds: the record as it was when the handle was opened (a process
// that ends later keeps answering through its open handles, as on Windows). A process that
// CreateProcessW started is signalled when its program returns, with its exit code.
class ProcessObject final : public OneShotSignal {
 public:
  explicit ProcessObject(ProcessRecord r) : record(std::move(r)) {}
  const ProcessRecord record;
  std::atomic<DWORD> exit_code{STILL_ACTIVE};
};

// The record behind a process handle, as of its open; the pseudo handle of GetCurrentProcess
// names the machine's own process as it is now. False when `process` is not a process handle.
// Thread-safe.
bool ProcessRecordOfHandle(HANDLE process, ProcessRecord* out);

// Access rights of OpenProcess that the system asks for (the simulation grants every request).
constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

// A handle to a process of the table (a snapshot of its record as of the open), or null with
// ERROR_INVALID_PARAMETER when no process has the id (0 included). Thread-safe.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
// The id of the process behind `process` (0 with ERROR_INVALID_HANDLE when it is not a process
// handle). The pseudo handle of GetCurrentProcess names the machine's own process.
DWORD GetProcessId(HANDLE process);
// The process's image path in DOS form (flags 0). `*size` gives the buffer's capacity in units
// and receives the length written, without the terminator. FALSE with ERROR_INSUFFICIENT_BUFFER
// when the path and its terminator do not fit, ERROR_INVALID_HANDLE for a handle that is not a
// process, ERROR_INVALID_PARAMETER for null arguments or other flags.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, DWORD* size);
// The session of the process; FALSE with ERROR_INVALID_PARAMETER when no process has the id.
BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session_id);

// Toolhelp snapshots of the table (processes and/or threads, taken at the call).
constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
constexpr DWORD TH32CS_SNAPTHREAD = 0x00000004;

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];  // the file name of the image, not its path
};

struct THREADENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ThreadID;
  DWORD th32OwnerProcessID;
  LONG tpBasePri;
  LONG tpDeltaPri;
  DWORD dwFlags;
};

// A snapshot handle (closed with CloseHandle), or INVALID_HANDLE_VALUE with
// ERROR_INVALID_PARAMETER when `flags` asks for neither processes nor threads. `process_id` is
// not read (threads of every process are listed, as on Windows).
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
// The first / next entry of the snapshot, in process-id order. FALSE with ERROR_NO_MORE_FILES at
// the end, ERROR_INVALID_HANDLE for a handle that is not a snapshot, ERROR_BAD_LENGTH when
// dwSize is smaller than the record.
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Thread32First(HANDLE snapshot, THREADENTRY32* entry);
BOOL Thread32Next(HANDLE snapshot, THREADENTRY32* entry);

}  // namespace win
