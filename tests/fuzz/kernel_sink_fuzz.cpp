// The five kernel-protect operations of the engine's sink on any 4096-byte request (the input,
// zero-filled to the record's size): the request's kind picks the operation the driver would
// report it to, and every decoded request is decided against items that cover every operation.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/codec/rkksp_request.h"
#include "tests/fuzz/deciding_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RkkspRequest request;
  std::memset(request.bytes, 0, sizeof request.bytes);
  if (size) std::memcpy(request.bytes, data, size < sizeof request.bytes ? size : sizeof request.bytes);

  fuzz::DecidingEngine decider;
  CBulwark* engine = decider.engine();

  int verdict = -1;
  switch (request.kind()) {
    case kRkkspProcess: engine->OnKernelProcessEvent(&request, request.Word(12), &verdict); break;
    case kRkkspProcessKind1: engine->OnKernelEventType1(&request, &verdict); break;
    case kRkkspRegistry: engine->OnKernelRegistryEvent(&request, &verdict); break;
    case kRkkspFile: engine->OnKernelFileEvent(&request, &verdict); break;
    case kRkkspProcessAccess: engine->OnKernelProcessAccessEvent(&request, &verdict); break;
    default:
      // Kinds the driver never sends still reach one of the five.
      switch (request.kind() % 5) {
        case 0: engine->OnKernelProcessEvent(&request, 0, &verdict); break;
        case 1: engine->OnKernelEventType1(&request, &verdict); break;
        case 2: engine->OnKernelRegistryEvent(&request, &verdict); break;
        case 3: engine->OnKernelFileEvent(&request, &verdict); break;
        default: engine->OnKernelProcessAccessEvent(&request, &verdict); break;
      }
  }
  return 0;
}
