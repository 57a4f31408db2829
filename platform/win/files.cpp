#include "platform/win/files.h"

#include <nlohmann/json.hpp>

namespace win {

void SimFileSystem::LoadProfile(const nlohmann::json&) {}
void SimFileSystem::SaveProfile(nlohmann::json&) const {}

}  // namespace win
