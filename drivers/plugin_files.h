// The executable's folder and the presence test of a plug-in client's files. The camera and
// network plug-in clients live in "plugins" under the folder of the host executable, and each
// tells whether it is available by testing its plug-in library and driver image there.
#pragma once

#include <string>

// The folder of the host executable (GetModuleFileNameW of the main module cut at its last
// backslash), without the trailing backslash; empty when the path cannot be read or has no
// backslash.
std::u16string ExecutableFolder();

// 1 when both names, each appended to the executable's folder and its backslash, name existing
// files (PathFileExistsW), else 0.
int PluginFilesExist(const char16_t* first, const char16_t* second);
