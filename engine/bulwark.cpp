// Construction and destruction of the engine object.
#include "engine/bulwark.h"

#include "drivers/driver_mgr.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"

// Every list, map and set starts empty, every flag, counter, pointer and handle at 0 and the
// delay-over flag at 1 (member initialisers); the owned components are built in place. Only the
// process-query entry point is resolved here: nothing else may run before ZpLoad's Init.
CBulwark::CBulwark() {
  nt_query_.Load();
  post_scan_.set_engine_services(&scan_services_);
}

CBulwark::~CBulwark() {
  // The singleton is destroyed when the library is unloaded, possibly after the machine that
  // the handles and the driver clients belong to is gone: without a current machine they are
  // left to the machine's own teardown.
  if (win::CurrentMachinePtr()) {
    delete driver_mgr_;
    if (kernel_device_) win::CloseHandle(kernel_device_);
    // An engine left without UnInit still joins its delay thread, which would use it.
    StopDelayedMonitorSwitch();
    nt_query_.Unload();
  }
  driver_mgr_ = nullptr;
  kernel_device_ = nullptr;
  delayed_switch_.thread = nullptr;
  delayed_switch_.stop_event = nullptr;
}
