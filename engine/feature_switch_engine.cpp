// The engine's part of the feature switches: the first word's bits with the switches kept until
// the drivers are ready (and Start's replay of them), and the network-monitoring switch.
#include <mutex>
#include <shared_mutex>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/feature_switches.h"
#include "engine/network_monitoring.h"

int CBulwark::SetFeatureSwitch(std::uint32_t id, std::uint32_t type) {
  if (type != 1 && type != 2) return 0;
  const bool on = type == 1;
  ApplyFeatureSwitchBits(id, on);
  // The guard first (Stop clears driver_ready_ under it), then the switch lock (Start sets it
  // and replays under that): a switch either is kept before the replay or goes out after it.
  DriverMgrHold mgr(this);
  CAutoLock lock(switch_lock_);
  if (!driver_ready_) {
    // The later value wins: replaying an earlier "on" after an "off" would turn it back on.
    pending_switches_[id] = on ? 1 : 0;
    return 1;
  }
  if (!mgr) return 0;
  return mgr->SetFeatureSwitch(id, on ? 1 : 0) < 0 ? 0 : 1;
}

void CBulwark::ReplayPendingSwitches(ISpecialPolicyDriverInterface* drivers) {
  CAutoLock lock(switch_lock_);
  driver_ready_ = 1;
  for (const auto& [id, on] : pending_switches_) drivers->SetFeatureSwitch(id, on);
  pending_switches_.clear();
}

int CBulwark::SetNetworkMonitoring(bool on) {
  CAutoLock network(network_lock_);
  if (!on) {
    network_switch_state_ = 0;
    // Off before Start withdraws an earlier on: Start would otherwise start monitoring anyway.
    if (!events_started_) network_requested_early_ = 0;
    return 1;
  }
  if (!network_started_) {
    if (!events_started_) {
      network_requested_early_ = 1;
      return 0;
    }
    if (!StartNetworkMonitoring(this)) return 0;
    network_started_ = 1;
  }
  network_switch_state_ = 1;
  return 1;
}
