/*
 * Builds the heartbeat's timer and stop event, maps flag bits to its three actions, and releases
 * the handles once. Callers fetch an action with ActionOf and invoke it on the object themselves;
 * nothing here arms the timer.
 */
#include "scan/cloud_heartbeat.h"

#include <cstdlib>

#include "engine/registries/module_load_mgr.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/sync_objects.h"
#include "platform/win/waitable.h"
#include "scan/cloud_database.h"
#include "scan/cloud_packets.h"

CCloudHeartBeat::CCloudHeartBeat()
    : actions_{{2, &CCloudHeartBeat::ClearCloudCache},
               {8, &CCloudHeartBeat::SendStatistics},
               {16, &CCloudHeartBeat::SendKeepAlive}} {
  timer_ = win::CreateWaitableTimerW(nullptr, win::FALSE, kTimerName);
  // Manual reset: once set, the event stays signalled for every later wait, while the timer above
  // resets itself after one.
  stop_event_ = win::CreateEventW(nullptr, win::TRUE, win::FALSE, nullptr);
}

CCloudHeartBeat::~CCloudHeartBeat() {
  // At library unload the machine that held the handles may be gone, and its handles with it.
  if (win::CurrentMachinePtr() != nullptr) Stop();
}

void CCloudHeartBeat::Stop() {
  {
    CAutoLock guard(lock_);
    // The first caller claims the stop under the lock and later calls return here, so no handle is
    // closed twice.
    if (stopped_ != 0) return;
    stopped_ = 1;
  }
  if (stop_event_ != nullptr) win::SetEvent(stop_event_);
  {
    CAutoLock guard(lock_);
    running_ = 0;
  }
  if (thread_ != nullptr) {
    win::WaitForSingleObject(thread_, win::INFINITE);
    win::CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (timer_ != nullptr) win::CloseHandle(timer_);
  if (stop_event_ != nullptr) win::CloseHandle(stop_event_);
  timer_ = nullptr;
  stop_event_ = nullptr;
}

int CCloudHeartBeat::ClearCloudCache(std::uintptr_t, std::uintptr_t) {
  CAutoLock guard(lock_);
  // The result is dropped, so the action reports 1 even when the delete failed.
  CCloudDataBase::Instance()->DeleteAll();
  return 1;
}

int CCloudHeartBeat::SendStatistics(std::uintptr_t, std::uintptr_t) {
  std::uint8_t* packet = nullptr;
  std::uint32_t size = 0;
  // A packet that was built belongs to the caller and is freed here; 1 is returned either way.
  if (PackModuleLoadStatistics(&packet, CModuleLoadMgr::Instance(), &size) != 0) std::free(packet);
  return 1;
}

int CCloudHeartBeat::SendKeepAlive(std::uintptr_t, std::uintptr_t) {
  std::uint8_t* packet = nullptr;
  std::uint32_t size = 0;
  if (PackKeepAlive(&packet, &size) == 0) return 0;
  std::free(packet);
  return 1;
}

CCloudHeartBeat::Action CCloudHeartBeat::ActionOf(std::uint32_t bit) const {
  auto it = actions_.find(bit);
  return it == actions_.end() ? nullptr : it->second;
}
