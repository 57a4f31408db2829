// The folders and facts that Gantry's steps share, each found once per program run: the
// executable's folder, the system drivers folder, the WOW64 flag and the parent process id.
#pragma once

#include <memory>
#include <string>

#include "platform/win/types.h"

namespace gantry {

class InstallerPaths {
 public:
  // A fresh object that finds everything anew on first use (tests build one per machine).
  InstallerPaths() = default;
  InstallerPaths(const InstallerPaths&) = delete;
  InstallerPaths& operator=(const InstallerPaths&) = delete;

  // The process-wide object, built on first use and released at program exit.
  static InstallerPaths& Instance();
  // Replaces the process-wide object with a fresh one (a test that moves to another machine).
  static void ResetInstance();

  // GetModuleFileNameW (260 characters) without its last component.
  const std::u16string& ExecutableFolder();
  // GetSystemDirectoryW (260 characters) combined with "Drivers".
  const std::u16string& DriversFolder();
  // IsWow64Process, looked up in "kernel32" at run time, for the own process; false when the
  // function is missing.
  bool Wow64();
  // GetParentProcessId; a result of 0 is not kept, so the next call asks again.
  win::DWORD ParentProcessId();
  // The service tool: the executable's folder combined with "OrvRtp.exe".
  std::u16string ToolPath();

 private:
  bool have_exe_ = false;
  std::u16string exe_;
  bool have_drivers_ = false;
  std::u16string drivers_;
  bool have_wow64_ = false;
  bool wow64_ = false;
  win::DWORD parent_ = 0;
};

}  // namespace gantry
