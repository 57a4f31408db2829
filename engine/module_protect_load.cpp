// The host's module-load rules: read into a list of their own, each watched module told to the
// driver manager, then published behind the rules in force as one new snapshot, so the loaded
// flag never drops while a load runs and a text that fails keeps the rules already in force.
#include <vector>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"

int CBulwark::LoadModuleProtect(const char16_t* text) {
  if (text == nullptr) return 0;
  std::vector<ModuleLibraryRule> added;
  if (!ParseModuleLibraries(text, &added)) return 0;
  for (const ModuleLibraryRule& rule : added) {
    const auto record = EncodeModuleRecord(rule);
    if (driver_mgr_) driver_mgr_->SetModuleProtect(record.data(), static_cast<std::uint32_t>(record.size()), 0);
  }
  module_protect_.Publish(std::move(added));
  return 1;
}
