// The Windows version code by which policy items and the profile-folder listing select the
// systems they apply to: a small number per known Windows build, 0 for any other.
#pragma once

#include <cstdint>

// 1 Windows 2000 (build 2195), 2 XP (2600), 3 Server 2003 (3790), 4 Vista (6000 to 6002),
// 7 Windows 7 (7000, 7600, 7601), 8 Windows 8 (8102, 8250, 8400, 8432, 8441, 8520, 9200); 0 for
// any other build and when the version cannot be read. Later builds are deliberately unknown.
int GetWindowsVersionCode();

// The code of one build number, as above.
int WindowsVersionCodeOfBuild(std::uint32_t build);
