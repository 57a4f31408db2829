#include "drivers/cpm_device_change.h"

#include <mutex>
#include <shared_mutex>

namespace {

// Shared while a call runs, exclusive while the binding changes: an unbind cannot return while
// the plug-in's code is still executing.
std::shared_mutex& BindingLock() {
  static std::shared_mutex* lock = new std::shared_mutex;  // outlives every static destructor
  return *lock;
}
CpmDeviceChangeFn g_bound = nullptr;

}  // namespace

void BindCpmDeviceChange(CpmDeviceChangeFn fn) {
  std::unique_lock<std::shared_mutex> hold(BindingLock());
  g_bound = fn;
}

void UnbindCpmDeviceChange() { BindCpmDeviceChange(nullptr); }

bool CallCpmDeviceChange() {
  std::shared_lock<std::shared_mutex> hold(BindingLock());
  if (!g_bound) return false;
  g_bound();
  return true;
}
