// The five kernel-protect operations of the engine's sink on any 4096-byte request (the input,
// zero-filled to the record's size): the request's kind picks the operation the driver would
// report it to, and every decoded request is decided against items that cover every operation.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "foundation/codec/rkksp_request.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

constexpr char16_t kDecider[] = u"{F022DEC1-0000-0000-0000-000000000000}";

// Decides from the event the sink built, as a rule handler does.
int Decide(HipsRule*, MonitorItem*, void*, HipsEvent* event, int* verdict, MatchContext*) {
  *verdict = event->access_mask & 1;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TargetMachine();
  RkkspRequest request;
  std::memset(request.bytes, 0, sizeof request.bytes);
  if (size) std::memcpy(request.bytes, data, size < sizeof request.bytes ? size : sizeof request.bytes);

  EngineUnderTest t;
  CBulwark* engine = t.engine();
  t.AddItems({Item(1, kClassProcess, 0xFFFFFFFF, u"*"), Item(2, kClassFile, 0xFFFFFFFF, u"*"),
              Item(3, kClassRegistry, 0xFFFFFFFF, u"C:\\*"), Item(4, kClassProcessAccess, 0xFFFFFFFF, u"*")});
  engine->RegisterMonitorHandler(kDecider, nullptr, &Decide);
  HipsPolicy* policy = t.NewPolicy(u"{F022}");
  EngineUnderTest::AddRule(policy, 1, 3, kDecider, {{0, 0}});
  engine->ActivatePolicy(policy);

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
