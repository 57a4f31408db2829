#include "platform/win/registry.h"

#include <nlohmann/json.hpp>

namespace win {

void SimRegistry::LoadProfile(const nlohmann::json&) {}
void SimRegistry::SaveProfile(nlohmann::json&) const {}

}  // namespace win
