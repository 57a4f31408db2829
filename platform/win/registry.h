// The registry of the simulated machine. (Filled in by the registry work.)
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "platform/win/types.h"

namespace win {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  virtual ~Registry() = default;
};

class SimRegistry : public Registry {
 public:
  void LoadProfile(const nlohmann::json& section);
  void SaveProfile(nlohmann::json& section) const;
};

}  // namespace win
