// The process that the calling thread plays on the machine. By default every thread plays the
// machine's own process (the one that hosts the engine); a program started with CreateProcessW,
// or the installer's entry, plays another process of the table for the length of a scope, and
// GetCurrentProcessId, GetCurrentProcess and GetModuleFileNameW(null) then answer for it.
#pragma once

#include <string>

#include "platform/win/types.h"

namespace win {

class Machine;

struct PlayedProcess {
  DWORD process_id = 0;
  std::u16string image_path;  // what GetModuleFileNameW answers for the main module
};

// Makes the calling thread play `process` on `m` until the scope ends; scopes nest. The
// machine's settings (its own process id) are not touched, so a profile saved meanwhile keeps
// its own process unchanged.
class ScopedCurrentProcess {
 public:
  ScopedCurrentProcess(Machine& m, PlayedProcess process);
  ~ScopedCurrentProcess();
  ScopedCurrentProcess(const ScopedCurrentProcess&) = delete;
  ScopedCurrentProcess& operator=(const ScopedCurrentProcess&) = delete;

  struct Frame;  // one scope of the thread's stack of played processes

 private:
  Frame* frame_;
};

// The process the calling thread plays on `m`, or null when it plays the machine's own.
const PlayedProcess* PlayedProcessOf(const Machine& m);

}  // namespace win
