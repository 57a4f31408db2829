// For tests of the kernel-protect road: the engine's sink as that road sees it. A test derives
// from it and answers the kernel-protect operations; the filter library's and the camera's
// operations, which this road never calls, fail.
#pragma once

#include "engine/hips_event.h"

namespace driver_testing {

class KernelEventsSink : public IRKKPNOTIFYCALLBACK {
 public:
  win::HRESULT OnFilterFileEvent(DriverEventType3*, int*, const RkkspRequest*, void*) override { return win::E_FAIL; }
  win::HRESULT OnFilterRegistryEvent(DriverEventType2*, int*, const RkkspRequest*, void*) override {
    return win::E_FAIL;
  }
  win::HRESULT OnFilterProcessEvent(DriverEventType0*, std::uint32_t, int*, const RkkspRequest*, void*) override {
    return win::E_FAIL;
  }
  win::HRESULT OnCameraProtectionEvent(DriverEventType5*, int*, const RkkspRequest*, void*) override {
    return win::E_FAIL;
  }
};

}  // namespace driver_testing
