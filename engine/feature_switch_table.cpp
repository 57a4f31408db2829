#include "engine/feature_switch_table.h"

#include <atomic>

#include "engine/bulwark.h"
#include "engine/driver_registry_switches.h"
#include "engine/feature_switch_calls.h"
#include "engine/registries/network_cmd.h"
#include "engine/stub_launch_request.h"
#include "engine/sys_kit_switch.h"
#include "engine/autorun_monitor.h"
#include "scan/asyn_report_mgr.h"

namespace {

constexpr std::uint32_t kSwitchOn = 1;
constexpr std::uint32_t kSwitchOff = 2;

bool OnOrOff(std::uint32_t type) { return type == kSwitchOn || type == kSwitchOff; }
// The u32 that a device or library export is told: 1 on, 0 off.
std::uint32_t OnValue(std::uint32_t type) { return type == kSwitchOn ? 1 : 0; }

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
  if (!value || !OnOrOff(type)) return 0;
  value->store(OnValue(type), std::memory_order_relaxed);
  return 1;
}

int SwitchNetworkMonitoring(std::uintptr_t, std::uint32_t type) {
  if (!OnOrOff(type)) return 0;
  return CBulwark::Instance()->SetNetworkMonitoring(type == kSwitchOn);
}

int NoEffect(std::uintptr_t, std::uint32_t) { return 0; }

int SwitchReportQueue(std::uintptr_t, std::uint32_t type) {
  if (type == kSwitchOn) CAsynReportMgr::Instance()->Start();
  if (type == kSwitchOff) CAsynReportMgr::Instance()->Stop();
  return 1;
}

int SwitchDravikControl(std::uintptr_t, std::uint32_t type) {
  if (OnOrOff(type)) SendDravikControl(OnValue(type));
  return 1;
}

int SwitchStubLaunch(std::uintptr_t, std::uint32_t type) {
  if (OnOrOff(type) && IsDesktopWindowsAbove2000()) SendStubLaunchRequest(type == kSwitchOn);
  return 1;
}

// 9910 and 9911: the file-filter library's export named by `parameter`.
int SwitchFileFilterExport(std::uintptr_t parameter, std::uint32_t type) {
  if (OnOrOff(type)) CallFileFilterExport(reinterpret_cast<const char*>(parameter), OnValue(type));
  return 1;
}

// 9012: the library's export on 64-bit Windows, the kernel-protect device on 32-bit Windows.
int SwitchSelfProtectByOutRtp(std::uintptr_t, std::uint32_t type) {
  if (!OnOrOff(type)) return 1;
  if (CBulwark::Instance()->is_64bit_system_) {
    CallFileFilterExport("ZELChangeDisableSpByOutRtpState", OnValue(type));
  } else {
    SendKernelProtectSwitch(OnValue(type));
  }
  return 1;
}

int SwitchFeatureBit(std::uintptr_t parameter, std::uint32_t type) {
  return CBulwark::Instance()->SetFeatureSwitch(static_cast<std::uint32_t>(parameter), type);
}

int SwitchDriverRegistryValue(std::uintptr_t parameter, std::uint32_t type) {
  return DriverRegistrySwitch(static_cast<std::uint32_t>(parameter), static_cast<int>(type),
                              CBulwark::Instance()->is_64bit_system_ != 0);
}

int SwitchDuza(std::uintptr_t, std::uint32_t type) {
  return SwitchDuzaInstance(type, &CBulwark::Instance()->duza_failed_);
}

constexpr char kKernelModeCheck[] = "ZELChangeKernelModeCheckState";
constexpr char kShareAccessFixer[] = "ZELChangeShareAccessFixer";

// The stored order of the rows.
const FeatureSwitchRow kRows[] = {
    {8010, 1, &SwitchNetworkMonitoring, 0},
    {8100, 1, &SetNetworkCmdValue, 8100},
    {8200, 1, &SetNetworkCmdValue, 8200},
    {9010, 1, &NoEffect, 0},
    {8400, 1, &SetNetworkCmdValue, 8400},
    {8500, 1, &SetNetworkCmdValue, 8500},
    {8600, 1, &SetNetworkCmdValue, 8600},
    {7016, 1, &SwitchSysKitFunction, 0},
    {7017, 1, &SwitchSysKitOtherFunction, 0},
    {8800, 1, &SwitchReportQueue, 0},
    {9011, 1, &SwitchDravikControl, 0},
    {9021, 1, &SwitchStubLaunch, 0},
    {9910, 1, &SwitchFileFilterExport, reinterpret_cast<std::uintptr_t>(kKernelModeCheck)},
    {9911, 1, &SwitchFileFilterExport, reinterpret_cast<std::uintptr_t>(kShareAccessFixer)},
    {9914, 1, &SwitchFeatureBit, 9914},
    {9915, 1, &SwitchFeatureBit, 9915},
    {9918, 1, &SwitchFeatureBit, 9918},
    {9916, 1, &SetAutorunMonitoring, 0},
    {9012, 1, &SwitchSelfProtectByOutRtp, 0},
    {8888, 1, &SwitchFeatureBit, 8888},
    {8700, 1, &SwitchFeatureBit, 8700},
    {8887, 1, &SwitchFeatureBit, 8887},
    {9912, 1, &SwitchFeatureBit, 9912},
    {8601, 1, &SwitchFeatureBit, 8601},
    {8883, 1, &SwitchFeatureBit, 8883},
    {8886, 1, &SwitchFeatureBit, 8886},
    {8701, 1, &SwitchDriverRegistryValue, 8701},
    {8702, 1, &SwitchDriverRegistryValue, 8702},
    {8703, 1, &SwitchDriverRegistryValue, 8703},
    {8704, 1, &SwitchDriverRegistryValue, 8704},
    {8602, 1, &SwitchFeatureBit, 8602},
    {7014, 1, &SwitchDriverRegistryValue, 7014},
    {7015, 1, &SwitchDriverRegistryValue, 7015},
    {9020, 1, &SwitchDuza, 0},
};
static_assert(std::size(kRows) == 34);

}  // namespace

const FeatureSwitchRow* FindFeatureSwitch(std::uint32_t id) {
  for (const FeatureSwitchRow& row : kRows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

std::span<const FeatureSwitchRow> FeatureSwitchRows() { return kRows; }
