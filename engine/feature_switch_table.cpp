#include "engine/feature_switch_table.h"

#include <atomic>

#include "engine/registries/network_cmd.h"

namespace {

constexpr std::uint32_t kSwitchOn = 1;
constexpr std::uint32_t kSwitchOff = 2;

std::atomic<std::int32_t>* NetworkCmdValue(std::uintptr_t id) {
  CNetworkCmd* cmd = CNetworkCmd::Instance();
  switch (id) {
    case 8100: return &cmd->switch_8100;
    case 8200: return &cmd->switch_8200;
    case 8400: return &cmd->switch_8400;
    case 8500: return &cmd->switch_8500;
    case 8600: return &cmd->switch_8600;
    default: return nullptr;
  }
}

// The CNetworkCmd value of the switch id in `parameter`: 1 on, 0 off. 1 when set, 0 for
// another type.
int SetNetworkCmdValue(std::uintptr_t parameter, std::uint32_t type) {
  std::atomic<std::int32_t>* value = NetworkCmdValue(parameter);
  if (!value || (type != kSwitchOn && type != kSwitchOff)) return 0;
  value->store(type == kSwitchOn ? 1 : 0, std::memory_order_relaxed);
  return 1;
}

// In the table's order of these ids.
constexpr FeatureSwitchRow kRows[] = {
    {8100, 1, &SetNetworkCmdValue, 8100},
    {8200, 1, &SetNetworkCmdValue, 8200},
    {8400, 1, &SetNetworkCmdValue, 8400},
    {8500, 1, &SetNetworkCmdValue, 8500},
    {8600, 1, &SetNetworkCmdValue, 8600},
};

}  // namespace

const FeatureSwitchRow* FindFeatureSwitch(std::uint32_t id) {
  for (const FeatureSwitchRow& row : kRows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}
