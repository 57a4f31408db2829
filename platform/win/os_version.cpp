#include "platform/win/os_version.h"

#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/processes.h"

namespace win {

BOOL GetVersionExW(OSVERSIONINFOEXW* info) {
  if (!info || (info->dwOSVersionInfoSize != 276 && info->dwOSVersionInfoSize != 284)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const OsFacts& os = CurrentMachine().os();
  if (os.get_version_fails) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = os.major;
  info->dwMinorVersion = os.minor;
  info->dwBuildNumber = os.build;
  info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
  std::size_t n = 0;
  // Stops at 127 units so that the terminator still fits in the 128-unit array; a longer text is
  // cut.
  for (; n < os.csd_version.size() && n < 127; ++n) info->szCSDVersion[n] = os.csd_version[n];
  info->szCSDVersion[n] = 0;
  // A 276-byte caller's buffer ends after szCSDVersion, so writing these fields there would
  // overrun it.
  if (info->dwOSVersionInfoSize == 284) {
    info->wServicePackMajor = os.service_pack_major;
    info->wServicePackMinor = os.service_pack_minor;
    info->wSuiteMask = 0;
    info->wProductType = os.product_type;
    info->wReserved = 0;
  }
  return TRUE;
}

DWORD GetVersion() {
  const OsFacts& os = CurrentMachine().os();
  // For 6.1 build 7601 (0x1DB1) this gives 0x1DB10106.
  return (os.major & 0xFF) | ((os.minor & 0xFF) << 8) | ((os.build & 0x7FFF) << 16);
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

BOOL IsWow64Process(HANDLE process, BOOL* wow64) {
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Machine& m = CurrentMachine();
  bool answer = m.os().is_64bit;
  // The pseudo handle skips the record lookup and keeps the machine's own answer.
  if (process != GetCurrentProcess()) {
    ProcessRecord record;
    if (!ProcessRecordOfHandle(process, &record)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // The engine's own process is the 32-bit engine whatever its record says; any other process
    // answers from its record, and only 64-bit Windows has WOW64 processes at all.
    if (record.process_id != m.settings().current_process_id) answer = answer && record.wow64;
  }
  *wow64 = answer ? TRUE : FALSE;
  return TRUE;
}

namespace {

// The facts both queries share; only the architecture differs between them.
void FillSystemInfo(SYSTEM_INFO* info, WORD architecture) {
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = architecture;
  info->dwPageSize = 0x1000;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(kMinimumApplicationAddress);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(kMaximumApplicationAddress);
  info->dwActiveProcessorMask = 0xF;
  info->dwNumberOfProcessors = 4;
  info->dwProcessorType = 586;  // PROCESSOR_INTEL_PENTIUM
  info->dwAllocationGranularity = 0x10000;
  info->wProcessorLevel = 6;
}

}  // namespace

// The engine is a 32-bit program: under WOW64 it sees an x86 processor.
void GetSystemInfo(SYSTEM_INFO* info) {
  if (info == nullptr) return;
  FillSystemInfo(info, PROCESSOR_ARCHITECTURE_INTEL);
}

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  if (info == nullptr) return;
  FillSystemInfo(info, CurrentMachine().os().is_64bit ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL);
}

}  // namespace win
