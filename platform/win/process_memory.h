// Other processes' memory and threads on the simulated machine: each process shows a PEB and a
// parameter block (32-bit layout through the native ntdll calls, 64-bit layout through the
// WOW64 pair on 64-bit Windows, at the Windows offsets), its modules (headers read from their
// files) and regions; its threads can be opened, suspended, their context read and their stack
// walked over the frames the process table records.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

namespace win {

class Machine;

using DWORD64 = std::uint64_t;

constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_FREE = 0x10000;
constexpr DWORD MEM_PRIVATE = 0x20000;
constexpr DWORD MEM_MAPPED = 0x40000;
constexpr DWORD MEM_IMAGE = 0x1000000;
constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_EXECUTE_READ = 0x20;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_PARTIAL_COPY = static_cast<NTSTATUS>(0x8000000Du);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003u);
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004u);
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr DWORD ERROR_PARTIAL_COPY = 299;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;

// NtQueryInformationProcess: class 0 answers the basic information, 24 bytes in the 32-bit
// layout (PebBaseAddress at offset 4, the process id at 16, the parent's at 20) or, through the
// WOW64 call, 48 bytes in the 64-bit layout (PebBaseAddress at 8, ids at 32 and 40).
constexpr ULONG ProcessBasicInformation = 0;
// NtQueryInformationThread class 9: the thread's Win32 start address (a ULONG_PTR).
constexpr ULONG ThreadQuerySetWin32StartAddress = 9;

constexpr DWORD THREAD_SUSPEND_RESUME = 0x0002;
constexpr DWORD THREAD_GET_CONTEXT = 0x0008;
constexpr DWORD THREAD_QUERY_INFORMATION = 0x0040;
constexpr DWORD IMAGE_FILE_MACHINE_I386 = 0x014C;
constexpr DWORD CONTEXT_FULL = 0x00010007;

struct MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};

struct MODULEINFO {
  LPVOID lpBaseOfDll;
  DWORD SizeOfImage;
  LPVOID EntryPoint;
};

// The x86 thread context, with the registers the system reads.
struct CONTEXT {
  DWORD ContextFlags;
  DWORD Ebp;
  DWORD Eip;
  DWORD Esp;
};

enum ADDRESS_MODE { AddrMode1616, AddrMode1632, AddrModeReal, AddrModeFlat };
struct ADDRESS64 {
  DWORD64 Offset;
  WORD Segment;
  ADDRESS_MODE Mode;
};
struct STACKFRAME64 {
  ADDRESS64 AddrPC;
  ADDRESS64 AddrReturn;
  ADDRESS64 AddrFrame;
  ADDRESS64 AddrStack;
  ADDRESS64 AddrBStore;
  PVOID FuncTableEntry;
  DWORD64 Params[4];
  BOOL Far;
  BOOL Virtual;
  DWORD64 Reserved[3];
};
using PREAD_PROCESS_MEMORY_ROUTINE64 = BOOL (*)(HANDLE process, DWORD64 base, PVOID buffer, DWORD size, DWORD* read);
using PFUNCTION_TABLE_ACCESS_ROUTINE64 = PVOID (*)(HANDLE process, DWORD64 address);
using PGET_MODULE_BASE_ROUTINE64 = DWORD64 (*)(HANDLE process, DWORD64 address);
using PTRANSLATE_ADDRESS_ROUTINE64 = DWORD64 (*)(HANDLE process, HANDLE thread, ADDRESS64* address);

// The concern as an abstract class; the simulation is the default, a test wraps it with
// ProcessMemoryWrapper to fail or answer one call. Every call is thread-safe; process handles are
// those of OpenProcess (the record as of the open), thread handles those of OpenThread.
class ProcessMemory {
 public:
  ProcessMemory() = default;
  ProcessMemory(const ProcessMemory&) = delete;
  ProcessMemory& operator=(const ProcessMemory&) = delete;
  virtual ~ProcessMemory() = default;

  // The 32-bit view. STATUS_INVALID_HANDLE for a handle that is no process,
  // STATUS_INVALID_INFO_CLASS for another class, STATUS_INFO_LENGTH_MISMATCH for a length other
  // than 24. Reads fail with STATUS_ACCESS_VIOLATION (nothing read) or STATUS_PARTIAL_COPY when
  // the range leaves committed memory.
  virtual NTSTATUS NtQueryInformationProcess(HANDLE process, ULONG info_class, PVOID info, ULONG length,
                                             ULONG* return_length) = 0;
  virtual NTSTATUS NtReadVirtualMemory(HANDLE process, PVOID base, PVOID buffer, SIZE_T size, SIZE_T* read) = 0;
  // The 64-bit view, as a WOW64 process reaches it; length 48. STATUS_NOT_IMPLEMENTED on 32-bit
  // Windows.
  virtual NTSTATUS NtWow64QueryInformationProcess64(HANDLE process, ULONG info_class, PVOID info, ULONG length,
                                                    ULONG* return_length) = 0;
  virtual NTSTATUS NtWow64ReadVirtualMemory64(HANDLE process, DWORD64 base, PVOID buffer, DWORD64 size,
                                              DWORD64* read) = 0;
  // kernel32's read of the 32-bit view: FALSE with ERROR_PARTIAL_COPY when the range leaves
  // committed memory, ERROR_INVALID_HANDLE for a handle that is no process.
  virtual BOOL ReadProcessMemory(HANDLE process, LPCVOID base, LPVOID buffer, SIZE_T size, SIZE_T* read) = 0;
  // The region holding `address`: a module's image (MEM_IMAGE, committed, allocation base the
  // module's base), a recorded region, the PEB and parameter block, or free memory. The size of
  // the record, or 0 with ERROR_INVALID_HANDLE / ERROR_BAD_LENGTH.
  virtual SIZE_T VirtualQueryEx(HANDLE process, LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length) = 0;
  // The NT path ("\Device\HarddiskVolume1\...") of the module mapped at `address`; 0 with
  // ERROR_INVALID_PARAMETER when no module is there. The length copied (cut to size - 1).
  virtual DWORD GetMappedFileNameW(HANDLE process, LPVOID address, LPWSTR name, DWORD size) = 0;
  // The module bases (as HMODULE) in load order; `*needed` the bytes for all of them.
  virtual BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed) = 0;
  virtual BOOL GetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD bytes) = 0;
  // A module's DOS path; a null module is the executable (the image path). The length copied,
  // cut to size - 1 and terminated; 0 with the last error.
  virtual DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) = 0;
  // The executable's NT path, as GetMappedFileNameW spells it.
  virtual DWORD GetProcessImageFileNameW(HANDLE process, LPWSTR name, DWORD size) = 0;

  // A handle to a thread of any process in the table; null with ERROR_INVALID_PARAMETER.
  virtual HANDLE OpenThread(DWORD access, BOOL inherit, DWORD thread_id) = 0;
  // The previous suspend count, or (DWORD)-1 with ERROR_INVALID_HANDLE.
  virtual DWORD SuspendThread(HANDLE thread) = 0;
  virtual DWORD ResumeThread(HANDLE thread) = 0;
  // Eip is the innermost recorded frame (the start address without frames), Ebp and Esp the
  // frame the walk begins from. Only while the thread is suspended (ERROR_GEN_FAILURE, as reading
  // a running thread's registers gives no stable answer).
  virtual BOOL GetThreadContext(HANDLE thread, CONTEXT* context) = 0;
  virtual NTSTATUS NtQueryInformationThread(HANDLE thread, ULONG info_class, PVOID info, ULONG length,
                                            ULONG* return_length) = 0;
  // One step of the walk over the thread's recorded frames, innermost first: a frame begun from
  // the context's Ebp gives the first, each later call the next; FALSE after the last or for a
  // machine other than IMAGE_FILE_MACHINE_I386. The last frame's return address is 0.
  virtual BOOL StackWalk64(DWORD machine_type, HANDLE process, HANDLE thread, STACKFRAME64* frame, PVOID context,
                           PREAD_PROCESS_MEMORY_ROUTINE64 read_memory,
                           PFUNCTION_TABLE_ACCESS_ROUTINE64 function_table_access,
                           PGET_MODULE_BASE_ROUTINE64 get_module_base, PTRANSLATE_ADDRESS_ROUTINE64 translate) = 0;
  // Non-null inside a module of the process; the base of the module holding the address, or 0.
  virtual PVOID SymFunctionTableAccess64(HANDLE process, DWORD64 address) = 0;
  virtual DWORD64 SymGetModuleBase64(HANDLE process, DWORD64 address) = 0;
};

// Forwards every call to another implementation; a test overrides the one it wants to change.
class ProcessMemoryWrapper : public ProcessMemory {
 public:
  explicit ProcessMemoryWrapper(ProcessMemory* target) : t_(target) {}
  NTSTATUS NtQueryInformationProcess(HANDLE p, ULONG c, PVOID i, ULONG l, ULONG* r) override {
    return t_->NtQueryInformationProcess(p, c, i, l, r);
  }
  NTSTATUS NtReadVirtualMemory(HANDLE p, PVOID b, PVOID buf, SIZE_T s, SIZE_T* r) override {
    return t_->NtReadVirtualMemory(p, b, buf, s, r);
  }
  NTSTATUS NtWow64QueryInformationProcess64(HANDLE p, ULONG c, PVOID i, ULONG l, ULONG* r) override {
    return t_->NtWow64QueryInformationProcess64(p, c, i, l, r);
  }
  NTSTATUS NtWow64ReadVirtualMemory64(HANDLE p, DWORD64 b, PVOID buf, DWORD64 s, DWORD64* r) override {
    return t_->NtWow64ReadVirtualMemory64(p, b, buf, s, r);
  }
  BOOL ReadProcessMemory(HANDLE p, LPCVOID b, LPVOID buf, SIZE_T s, SIZE_T* r) override {
    return t_->ReadProcessMemory(p, b, buf, s, r);
  }
  SIZE_T VirtualQueryEx(HANDLE p, LPCVOID a, MEMORY_BASIC_INFORMATION* i, SIZE_T l) override {
    return t_->VirtualQueryEx(p, a, i, l);
  }
  DWORD GetMappedFileNameW(HANDLE p, LPVOID a, LPWSTR n, DWORD s) override { return t_->GetMappedFileNameW(p, a, n, s); }
  BOOL EnumProcessModules(HANDLE p, HMODULE* m, DWORD b, DWORD* n) override { return t_->EnumProcessModules(p, m, b, n); }
  BOOL GetModuleInformation(HANDLE p, HMODULE m, MODULEINFO* i, DWORD b) override {
    return t_->GetModuleInformation(p, m, i, b);
  }
  DWORD GetModuleFileNameExW(HANDLE p, HMODULE m, LPWSTR n, DWORD s) override {
    return t_->GetModuleFileNameExW(p, m, n, s);
  }
  DWORD GetProcessImageFileNameW(HANDLE p, LPWSTR n, DWORD s) override { return t_->GetProcessImageFileNameW(p, n, s); }
  HANDLE OpenThread(DWORD a, BOOL i, DWORD id) override { return t_->OpenThread(a, i, id); }
  DWORD SuspendThread(HANDLE t) override { return t_->SuspendThread(t); }
  DWORD ResumeThread(HANDLE t) override { return t_->ResumeThread(t); }
  BOOL GetThreadContext(HANDLE t, CONTEXT* c) override { return t_->GetThreadContext(t, c); }
  NTSTATUS NtQueryInformationThread(HANDLE t, ULONG c, PVOID i, ULONG l, ULONG* r) override {
    return t_->NtQueryInformationThread(t, c, i, l, r);
  }
  BOOL StackWalk64(DWORD m, HANDLE p, HANDLE t, STACKFRAME64* f, PVOID c, PREAD_PROCESS_MEMORY_ROUTINE64 r,
                   PFUNCTION_TABLE_ACCESS_ROUTINE64 fa, PGET_MODULE_BASE_ROUTINE64 mb,
                   PTRANSLATE_ADDRESS_ROUTINE64 tr) override {
    return t_->StackWalk64(m, p, t, f, c, r, fa, mb, tr);
  }
  PVOID SymFunctionTableAccess64(HANDLE p, DWORD64 a) override { return t_->SymFunctionTableAccess64(p, a); }
  DWORD64 SymGetModuleBase64(HANDLE p, DWORD64 a) override { return t_->SymGetModuleBase64(p, a); }

 private:
  ProcessMemory* t_;
};

// The active concern of `m`: the simulation unless a test installed an override (null: back).
ProcessMemory& MachineProcessMemory(Machine& m);
void SetProcessMemoryOverride(Machine& m, ProcessMemory* memory);

// Where the simulation puts a process's PEB and parameter block (tests read them directly).
constexpr DWORD64 kPeb32Address = 0x7FFDF000;
constexpr DWORD64 kPeb64Address = 0x000007FFFFFDF000ull;
constexpr DWORD64 kParams32Address = 0x00020000;
constexpr DWORD64 kParams64Address = 0x00000000003A0000ull;

// The Win32 and native calls, on the current machine's active concern. The ntdll ones and
// kernel32's IsWow64Process are also exports of the built-in modules, for callers that look
// them up by name.
NTSTATUS NtQueryInformationProcess(HANDLE process, ULONG info_class, PVOID info, ULONG length, ULONG* return_length);
NTSTATUS NtReadVirtualMemory(HANDLE process, PVOID base, PVOID buffer, SIZE_T size, SIZE_T* read);
NTSTATUS NtWow64QueryInformationProcess64(HANDLE process, ULONG info_class, PVOID info, ULONG length,
                                          ULONG* return_length);
NTSTATUS NtWow64ReadVirtualMemory64(HANDLE process, DWORD64 base, PVOID buffer, DWORD64 size, DWORD64* read);
BOOL ReadProcessMemory(HANDLE process, LPCVOID base, LPVOID buffer, SIZE_T size, SIZE_T* read);
SIZE_T VirtualQueryEx(HANDLE process, LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length);
DWORD GetMappedFileNameW(HANDLE process, LPVOID address, LPWSTR name, DWORD size);
BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed);
BOOL GetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD bytes);
DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size);
DWORD GetProcessImageFileNameW(HANDLE process, LPWSTR name, DWORD size);
HANDLE OpenThread(DWORD access, BOOL inherit, DWORD thread_id);
DWORD SuspendThread(HANDLE thread);
DWORD ResumeThread(HANDLE thread);
BOOL GetThreadContext(HANDLE thread, CONTEXT* context);
NTSTATUS NtQueryInformationThread(HANDLE thread, ULONG info_class, PVOID info, ULONG length, ULONG* return_length);
BOOL StackWalk64(DWORD machine_type, HANDLE process, HANDLE thread, STACKFRAME64* frame, PVOID context,
                 PREAD_PROCESS_MEMORY_ROUTINE64 read_memory, PFUNCTION_TABLE_ACCESS_ROUTINE64 function_table_access,
                 PGET_MODULE_BASE_ROUTINE64 get_module_base, PTRANSLATE_ADDRESS_ROUTINE64 translate);
PVOID SymFunctionTableAccess64(HANDLE process, DWORD64 address);
DWORD64 SymGetModuleBase64(HANDLE process, DWORD64 address);

}  // namespace win
