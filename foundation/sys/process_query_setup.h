// What the process queries find out once per process: whether the engine runs under WOW64 and
// the entry points that read other processes for that case, resolved by name.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/win/process_memory.h"
#include "platform/win/types.h"

class ProcessQuerySetup {
 public:
  using IsWow64ProcessFn = win::BOOL (*)(win::HANDLE, win::BOOL*);
  using QueryFn = win::NTSTATUS (*)(win::HANDLE, win::ULONG, win::PVOID, win::ULONG, win::ULONG*);
  using Read32Fn = win::NTSTATUS (*)(win::HANDLE, win::PVOID, win::PVOID, win::SIZE_T, win::SIZE_T*);
  using Read64Fn = win::NTSTATUS (*)(win::HANDLE, win::DWORD64, win::PVOID, win::DWORD64, win::DWORD64*);

  // The facts, found on the first call: ntdll and kernel32 by name, IsWow64Process of the own
  // process, then the WOW64 pair (NtWow64QueryInformationProcess64, NtWow64ReadVirtualMemory64)
  // or the native pair (NtQueryInformationProcess, NtReadVirtualMemory).
  struct Facts {
    bool usable = false;  // every entry point the case needs was found
    bool wow64 = false;   // the engine runs under WOW64: other processes are read in 64 bits
    IsWow64ProcessFn is_wow64_process = nullptr;
    QueryFn query_thread = nullptr;  // NtQueryInformationThread
    QueryFn query = nullptr;
    Read32Fn read32 = nullptr;
    Read64Fn read64 = nullptr;
  };
  const Facts& Get();

 private:
  std::once_flag once_;
  Facts facts_;
};

// The process-wide setup.
const ProcessQuerySetup::Facts& ProcessQueryFacts();
// Test hook: the next query finds the facts of the current machine again. Only while no other
// thread queries.
void ForgetProcessQueryFacts();

// Reads `size` bytes at `address` of `process` through the setup's pair (64-bit addresses on the
// WOW64 road). True only when every byte was read.
bool ReadOtherProcess(const ProcessQuerySetup::Facts& facts, win::HANDLE process, std::uint64_t address, void* buffer,
                      std::uint64_t size);
// The basic information of `process`: its PEB's address and its parent's id (48 bytes in the
// 64-bit layout on the WOW64 road, 24 in the 32-bit one otherwise). False when the query fails.
bool QueryBasicInformation(const ProcessQuerySetup::Facts& facts, win::HANDLE process, std::uint64_t* peb,
                           std::uint64_t* parent_id);

// Little-endian fields of a copied block.
std::uint64_t LoadLittleEndian(const std::uint8_t* bytes, std::size_t width);
