// The holder of the process-log library ("Vellumry.dll"): Init loads it, Stop unloads it, and
// the driver channels log every created process through it.
#pragma once

#include <shared_mutex>

#include "platform/win/types.h"

namespace win {
class Machine;
}

class ProcessLogLibrary {
 public:
  // The process-wide holder, built on first use; at exit it frees a library still loaded.
  static ProcessLogLibrary& Instance();

  ProcessLogLibrary() = default;
  ~ProcessLogLibrary();
  ProcessLogLibrary(const ProcessLogLibrary&) = delete;
  ProcessLogLibrary& operator=(const ProcessLogLibrary&) = delete;

  // Frees a library left by an earlier Init, then loads "Vellumry.dll" by name and, when it
  // exports "Init", calls it. A missing library leaves the holder empty.
  void Load();
  // When a library is held: calls its "UnInit" (when exported), frees it, empties the holder.
  void Unload();
  // Calls the library's "AddLog" with `path` when a library is held and exports it. Safe from
  // any thread; waits while Load or Unload runs.
  void AddLog(const char16_t* path);
  bool held() const;

 private:
  void FreeHeld();  // exclusive lock held

  mutable std::shared_mutex mu_;
  win::HMODULE library_ = nullptr;
  // The machine the library was loaded on: it is freed only while that machine is current.
  win::Machine* machine_ = nullptr;
};
