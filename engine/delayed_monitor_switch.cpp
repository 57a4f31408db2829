#include "engine/delayed_monitor_switch.h"

#include <nlohmann/json.hpp>

#include "engine/bulwark.h"
#include "engine/sys_kit_switch.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"
#include "platform/win/waitable.h"

std::uint32_t MonitorSwitchDelayMs() {
  const win::Machine* machine = win::CurrentMachinePtr();
  const nlohmann::json* engine = machine ? machine->ProfileSection("engine") : nullptr;
  if (engine == nullptr || !engine->is_object() || !engine->contains("monitor_switch_delay_ms")) {
    return kDefaultMonitorSwitchDelayMs;
  }
  const nlohmann::json& delay = (*engine)["monitor_switch_delay_ms"];
  if (!delay.is_number_unsigned()) return kDefaultMonitorSwitchDelayMs;
  const std::uint64_t ms = delay.get<std::uint64_t>();
  // INFINITE (0xFFFFFFFF) would never end the delay.
  return ms > 0 && ms < win::INFINITE ? static_cast<std::uint32_t>(ms) : kDefaultMonitorSwitchDelayMs;
}

int CBulwark::StartDelayedMonitorSwitch() {
  if (!is_64bit_system_ && !is_windows8_) return 0;
  DelayedMonitorSwitchState& s = delayed_switch_;
  // A second Init without UnInit between must not leave the first thread running unjoined.
  StopDelayedMonitorSwitch();
  s.stop_event = win::CreateEventW(nullptr, win::TRUE, win::FALSE, nullptr);
  if (s.stop_event == nullptr) return 0;
  CallSysKitProxy("RKFunctionEnable", 0);
  s.delay_ms = MonitorSwitchDelayMs();
  {
    CAutoLock lock(s.lock);
    s.delay_over = 0;
  }
  const std::uintptr_t thread = win::_beginthreadex(nullptr, 0, &CBulwark::DelayedMonitorThread, this, 0, nullptr);
  if (thread == 0) {
    {
      CAutoLock lock(s.lock);
      s.delay_over = 1;
    }
    win::CloseHandle(s.stop_event);
    s.stop_event = nullptr;
    return 0;
  }
  s.thread = reinterpret_cast<win::HANDLE>(thread);
  return 1;
}

unsigned CBulwark::DelayedMonitorThread(void* engine) {
  DelayedMonitorSwitchState& s = static_cast<CBulwark*>(engine)->delayed_switch_;
  if (win::WaitForSingleObject(s.stop_event, s.delay_ms) != win::WAIT_TIMEOUT) return 0;
  CAutoLock lock(s.lock);
  s.delay_over = 1;
  SwitchFileMonitorProxy(s.requested_proxy_state == 1);
  return 0;
}

int CBulwark::StopDelayedMonitorSwitch() {
  DelayedMonitorSwitchState& s = delayed_switch_;
  if (s.stop_event == nullptr) return 0;
  win::SetEvent(s.stop_event);
  if (s.thread != nullptr) {
    win::WaitForSingleObject(s.thread, win::INFINITE);
    win::CloseHandle(s.thread);
    s.thread = nullptr;
  }
  win::CloseHandle(s.stop_event);
  s.stop_event = nullptr;
  return 1;
}
