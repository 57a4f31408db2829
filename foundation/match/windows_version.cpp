/*
 * Maps the running system's build number to a small code by exact match, so an unlisted build such
 * as 7602 gives 0 even though it lies between listed ones.
 */
#include "foundation/match/windows_version.h"

#include "platform/win/os_version.h"

int WindowsVersionCodeOfBuild(std::uint32_t build) {
  switch (build) {
    case 2195: return 1;
    case 2600: return 2;
    case 3790: return 3;
    case 6000:
    case 6001:
    case 6002: return 4;
    case 7000:
    case 7600:
    case 7601: return 7;
    case 8102:
    case 8250:
    case 8400:
    case 8432:
    case 8441:
    case 8520:
    case 9200: return 8;
    default: return 0;
  }
}

int GetWindowsVersionCode() {
  win::OSVERSIONINFOEXW info{};
  // GetVersionExW fails unless the size is filled in first.
  info.dwOSVersionInfoSize = sizeof(info);
  if (!win::GetVersionExW(&info)) return 0;
  return WindowsVersionCodeOfBuild(info.dwBuildNumber);
}
