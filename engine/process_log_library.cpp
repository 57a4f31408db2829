/*
 * Keeps one dynamically loaded library for the process and calls its exports by name, looking each
 * one up at the moment of use, so an absent export just skips that call. Load, Unload and the
 * destructor take mu_ exclusively because they change the handle; AddLog and held share it.
 */
#include "engine/process_log_library.h"

#include <mutex>

#include "platform/win/machine.h"
#include "platform/win/modules.h"

namespace {

using NoArgumentFn = int (*)();
using AddLogFn = int (*)(const char16_t* path);

template <class Fn>
Fn Export(win::HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(win::GetProcAddress(module, name));
}

}  // namespace

ProcessLogLibrary& ProcessLogLibrary::Instance() {
  static ProcessLogLibrary holder;
  return holder;
}

ProcessLogLibrary::~ProcessLogLibrary() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  // At exit the machine may already be gone; a library of a machine that is no longer current
  // went with it.
  if (library_ && win::CurrentMachinePtr() == machine_) win::FreeLibrary(library_);
  library_ = nullptr;
}

// Clears both fields even when the machine has changed and nothing is freed, so a stale handle is
// never used later.
void ProcessLogLibrary::FreeHeld() {
  if (library_ && win::CurrentMachinePtr() == machine_) win::FreeLibrary(library_);
  library_ = nullptr;
  machine_ = nullptr;
}

void ProcessLogLibrary::Load() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  // Releasing first keeps a repeated Load from leaking the earlier handle, and leaves the holder
  // empty if loading fails.
  FreeHeld();
  library_ = win::LoadLibraryW(u"Vellumry.dll");
  if (!library_) return;
  machine_ = win::CurrentMachinePtr();
  if (auto init = Export<NoArgumentFn>(library_, "Init")) init();
}

void ProcessLogLibrary::Unload() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (!library_) return;
  if (auto uninit = Export<NoArgumentFn>(library_, "UnInit")) uninit();
  FreeHeld();
}

void ProcessLogLibrary::AddLog(const char16_t* path) {
  // Held until the export returns, so Unload cannot free the library's code during the call;
  // several threads may be inside AddLog at once.
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (!library_ || !path) return;
  if (auto add = Export<AddLogFn>(library_, "AddLog")) add(path);
}

bool ProcessLogLibrary::held() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return library_ != nullptr;
}
