// What Gantry checks before it removes protection: that it and its caller lie in the installed
// folder and carry one of the maker's two accepted signatures.
#pragma once

#include <string>

#include "platform/win/types.h"

namespace gantry {

// The folder of the "ORVRTP" service's "ImagePath" (under HKLM, at most 520 bytes), its quotes
// removed; false with an empty text when the key or the value cannot be read.
bool GetInstallFolder(std::u16string* folder);
// The parent id of the own process in a process snapshot; 0 when the snapshot fails or the own
// process is not in it.
win::DWORD GetParentProcessId();

bool VerifySelfImagePath();
bool VerifyParentProcessImagePath();
bool VerifyParentProcessSignature();
bool VerifySelfSignature();

}  // namespace gantry
