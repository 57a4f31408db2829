// HipsClientMode: the protection mode, 1 (normal) or 4 (strict), and the three {level, action}
// tables the decision merges by mode. The mode is 4 when the configuration asks for it, inside
// a virtual machine, or once a listed product's program has been seen; the "spvalue" marker
// under the system-monitor driver's service key forces it back to 1.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/sync/singleton.h"
#include "policy/monitor_item.h"

namespace KVConfigFile {
class IKVCommonConfig;
}

class HipsClientMode : public KVUtils::CSingleton<HipsClientMode> {
 public:
  // Recomputes the mode (Init, before the policy is loaded).
  void Refresh();
  // 1 when `name` (a process file name) is one of the listed programs, after switching the mode
  // to 4 (1 again when "spvalue" is present); 0 for any other name, an empty one or null.
  int CheckProcessName(const char16_t* name);

  // The steps of Refresh.
  // Configuration value 30007 becomes the configured mode when it is 1 or 4.
  void ReadConfiguredMode();
  // 1 when the system-monitor driver's service key opens and has a value "spvalue".
  int HasSpValue();
  // 1 at the first of the four probes that fires; the later ones are not run.
  int DetectVirtualMachine();

  // Read by the deciding threads with one relaxed load; written by Init and by CheckProcessName.
  std::atomic<std::int32_t> mode{1};
  std::int32_t configured_mode = 1;
  std::uint32_t flags = 0;  // bit 0: a virtual machine was detected
  // 0: cloud policy, 1: middle level, 2: high level; six {level, action} pairs each.
  LevelActionPair tables[3][6] = {};
  KVConfigFile::IKVCommonConfig* config = nullptr;  // fetched on first use
};

// Flag bit of HipsClientMode::flags.
constexpr std::uint32_t kHipsClientModeVmDetected = 0x1;
