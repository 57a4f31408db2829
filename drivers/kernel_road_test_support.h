// Test support for the kernel-protect road: an event sink that takes the road's five kinds of
// request through one call and refuses the filter library's and the camera's events, which this
// road never sends.
#pragma once

#include <cstdint>

#include "engine/hips_event.h"
#include "foundation/codec/rkksp_request.h"
#include "platform/win/types.h"

namespace kernel_road_testing {

class KernelRoadSink : public IRKKPNOTIFYCALLBACK {
 public:
  // `op`: 1 process, 2 registry, 3 file, 4 the kind-1 event, 5 process access.
  virtual win::HRESULT OnKernelRequest(int op, const RkkspRequest* request, int* verdict) = 0;

  win::HRESULT OnKernelProcessEvent(const RkkspRequest* r, std::uint32_t, int* v) override {
    return OnKernelRequest(1, r, v);
  }
  win::HRESULT OnKernelRegistryEvent(const RkkspRequest* r, int* v) override { return OnKernelRequest(2, r, v); }
  win::HRESULT OnKernelFileEvent(const RkkspRequest* r, int* v) override { return OnKernelRequest(3, r, v); }
  win::HRESULT OnKernelEventType1(const RkkspRequest* r, int* v) override { return OnKernelRequest(4, r, v); }
  win::HRESULT OnKernelProcessAccessEvent(const RkkspRequest* r, int* v) override { return OnKernelRequest(5, r, v); }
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

}  // namespace kernel_road_testing
