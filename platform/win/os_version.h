// What the machine says about its Windows version and WOW64 (from Machine::os()).
#pragma once

#include <cstdint>

#include "platform/win/types.h"

namespace win {

// The extended version record (OSVERSIONINFOEXW, 284 bytes on Windows).
struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "callers size the record as Windows does");

// Fills `info` when its dwOSVersionInfoSize is 276 (basic) or 284 (extended); FALSE with
// ERROR_INSUFFICIENT_BUFFER otherwise, or when the machine is set to fail the call.
BOOL GetVersionExW(OSVERSIONINFOEXW* info);
// Low byte major, next byte minor, high word build (bit 31 clear on NT).
DWORD GetVersion();
// The WOW64 answer for a process of the machine. The current process (its pseudo handle, or a
// handle that OpenProcess gave for its id) is the 32-bit engine, so on 64-bit Windows it answers
// TRUE; a handle to any other process answers the "wow64" of its record, FALSE on 32-bit
// Windows. A null handle, or one that is not a process handle, is FALSE with
// ERROR_INVALID_HANDLE. Callers that must cope with "export missing" resolve it by name from
// "kernel32" through the module loader.
BOOL IsWow64Process(HANDLE process, BOOL* wow64);
// The pseudo handle of the calling process.
HANDLE GetCurrentProcess();

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
// The processor and address-space facts of GetSystemInfo and GetNativeSystemInfo, in the Windows
// field order: 4 KiB pages, a 64 KiB allocation granularity, four Pentium-class processors, and
// the address range of the 32-bit engine (64 KiB to just under 2 GiB).
struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  ULONG_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
constexpr ULONG_PTR kMinimumApplicationAddress = 0x00010000;
constexpr ULONG_PTR kMaximumApplicationAddress = 0x7FFEFFFF;
// The processors as the 32-bit engine sees them (x86, also under WOW64).
void GetSystemInfo(SYSTEM_INFO* info);
// The native architecture: x64 on 64-bit Windows, x86 otherwise.
void GetNativeSystemInfo(SYSTEM_INFO* info);

}  // namespace win
