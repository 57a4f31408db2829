/*
 * Drives the driver-event entry points from a raw report to the handler's verdict. The fixture
 * activates a policy whose items cover every mask bit of four event classes and binds it to a
 * handler that copies what it receives into a Seen record. A test sends a request or a decoded
 * record, then compares the mask, type and texts that arrived, the verdict and the counters.
 * Because the handler answers 1, a verdict of 0 shows that no handler decided.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/bulwark.h"
#include "engine/decision_test_support.h"
#include "foundation/codec/driver_events.h"
#include "foundation/codec/tlv_list_builder.h"
#include "foundation/text/fixed_text.h"
#include "platform/win/machine.h"

namespace {

using event_road_testing::EngineUnderTest;
using event_road_testing::Item;

// The key that joins the registered handler to the rules naming it; both sides must use the same
// text.
constexpr char16_t kRecorder[] = u"{5EC0DE00-0000-0000-0000-000000000000}";

// What the decision handed to the handler.
struct Seen {
  // The defaults are values that a handled report would not leave: no call and type -1.
  int calls = 0;
  std::uint32_t mask = 0;
  std::int32_t type = -1;
  std::uint32_t caller_value = 0;
  void* client_result = nullptr;
  std::u16string subject;
};

// The context is the Seen given at registration. Everything is copied out during the call, because
// the event and, for kernel reports, the record end with it.
int Record(HipsRule*, MonitorItem*, void* context, HipsEvent* event, int* verdict, MatchContext*) {
  auto* seen = static_cast<Seen*>(context);
  ++seen->calls;
  seen->mask = event->access_mask;
  seen->type = event->type;
  seen->caller_value = event->caller_value;
  seen->client_result = event->client_result;
  // The subject path: byte 12 of a process record, byte 8 of the others.
  const std::size_t offset = event->type == kEventProcess ? 12 : 8;
  // Reads up to the first zero unit, so it depends on the sink having terminated the text inside
  // its field.
  seen->subject = reinterpret_cast<const char16_t*>(static_cast<const std::uint8_t*>(event->record) + offset);
  *verdict = 1;
  return 1;
}

// Every class has an item covering every mask bit, bound to the recording handler.
class Sink : public ::testing::Test {
 protected:
  // The patterns and masks match everything, so among the sink's reports just those with mask 0
  // miss. The policy is activated last, once the items, the handler and the rule are in place.
  void SetUp() override {
    t.AddItems({Item(1, kClassProcess, 0xFFFFFFFF, u"*"), Item(2, kClassFile, 0xFFFFFFFF, u"*"),
                Item(3, kClassRegistry, 0xFFFFFFFF, u"*"), Item(4, kClassProcessAccess, 0xFFFFFFFF, u"*")});
    engine->RegisterMonitorHandler(kRecorder, &seen, &Record);
    HipsPolicy* p = t.NewPolicy(u"{SINK}");
    EngineUnderTest::AddRule(p, 1, 3, kRecorder, {{0, 0}});
    engine->ActivatePolicy(p);
  }

  // One list holds the fields of all five report kinds, so the cases differ in entry point and
  // operation alone.
  static TlvListBuilder FullList() {
    TlvListBuilder b;
    b.Number(0, 100).Number(1, 200).Text(3, u"C:\\p3").Text(4, u"C:\\acting.exe").Text(5, u"C:\\target.exe")
        .Text(6, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Run").Text(7, u"v").Text(8, u"d").Text(9, u"C:\\f.txt")
        .Text(11, u"C:\\victim.exe").Text(12, u"RTP_D");
    return b;
  }

  // The slot chooses the entry point: 1 process, 2 registry, 3 file, 4 kind 1, and 5 process
  // access by way of the default branch.
  win::HRESULT Kernel(int slot, std::uint32_t operation, int* verdict, std::uint32_t caller_value = 0) {
    const RkkspRequest r = FullList().Request(0, operation, 77);
    switch (slot) {
      case 1: return engine->OnKernelProcessEvent(&r, caller_value, verdict);
      case 2: return engine->OnKernelRegistryEvent(&r, verdict);
      case 3: return engine->OnKernelFileEvent(&r, verdict);
      case 4: return engine->OnKernelEventType1(&r, verdict);
      default: return engine->OnKernelProcessAccessEvent(&r, verdict);
    }
  }

  win::ScopedMachine machine;
  EngineUnderTest t;
  CBulwark* engine = t.engine();
  // Its address is registered as the handler's context, so tests reset it by assignment and never
  // replace the object.
  Seen seen;
};

TEST_F(Sink, EachOperationMapsToItsMaskBit) {
  // The codes include the first and last of each table and the places where the values leave
  // ascending order, such as process operations 5 and 6. Slot 4 gives 0x2000 for both of its
  // codes.
  struct Case {
    int slot;
    std::uint32_t code;
    std::uint32_t mask;
    std::int32_t type;
  } cases[] = {
      {2, 0, 0x10, kEventRegistry},       {2, 3, 0x100, kEventRegistry},     {2, 4, 0x20, kEventRegistry},
      {2, 5, 0x1000000, kEventRegistry},  {3, 0, 0x1, kEventFile},           {3, 4, 0x8000, kEventFile},
      {3, 6, 0x2000000, kEventFile},      {1, 0, 0x200, kEventProcess},      {1, 5, 0x20000, kEventProcess},
      {1, 6, 0x10000, kEventProcess},     {1, 10, 0x800000, kEventProcess},  {5, 0, 0x40000, kEventProcessAccess},
      {5, 1, 0x1, kEventProcessAccess},   {5, 10, 0x200, kEventProcessAccess}, {4, 0, 0x2000, kEventKernelKind1},
      {4, 9, 0x2000, kEventKernelKind1},
  };
  for (const Case& c : cases) {
    // Without the reset, a report that never reached the handler could pass on the values of the
    // case before it.
    seen = Seen();
    int verdict = -1;
    ASSERT_EQ(Kernel(c.slot, c.code, &verdict), win::S_OK);
    EXPECT_EQ(seen.mask, c.mask) << c.slot << "/" << c.code;
    EXPECT_EQ(seen.type, c.type) << c.slot << "/" << c.code;
    EXPECT_EQ(verdict, 1);
  }
}

TEST_F(Sink, AnOperationOutsideItsTableGetsMaskZeroAndIsAllowed) {
  // Each code is one past the end of its table: the process table has 11 entries, 0 to 10, so 11
  // is the first without a mask.
  for (auto [slot, code] : {std::pair{1, 11u}, {2, 6u}, {3, 7u}, {5, 11u}}) {
    seen = Seen();
    int verdict = -1;
    ASSERT_EQ(Kernel(slot, code, &verdict), win::S_OK);
    // The verdict started at -1, so 0 also proves that the sink wrote it.
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(seen.calls, 0);
  }
}

TEST_F(Sink, MissingArgumentsAndUndecodableListsFailWithoutDeciding) {
  const RkkspRequest good = FullList().Request(0, 1, 1);
  EXPECT_EQ(engine->OnKernelFileEvent(&good, nullptr), win::E_FAIL);
  EXPECT_EQ(engine->OnKernelFileEvent(nullptr, nullptr), win::E_FAIL);
  EXPECT_EQ(engine->OnFilterFileEvent(nullptr, nullptr, nullptr), win::E_FAIL);
  // An arbitrary start value: a failing call must leave it, so a caller cannot take a failure for
  // a decision.
  int verdict = 7;
  EXPECT_EQ(engine->OnKernelProcessEvent(nullptr, 0, &verdict), win::E_FAIL);
  EXPECT_EQ(verdict, 7);
  // A list without the file path, and a list whose length word lies beyond what it holds.
  TlvListBuilder partial;
  partial.Number(0, 1).Text(4, u"C:\\a.exe");
  const RkkspRequest bad = partial.Request(kRkkspFile, 1, 1);
  EXPECT_EQ(engine->OnKernelFileEvent(&bad, &verdict), win::E_FAIL);
  EXPECT_EQ(verdict, 7);
  const RkkspRequest cut = FullList().Request(kRkkspFile, 1, 1, 20);
  EXPECT_EQ(engine->OnKernelRegistryEvent(&cut, &verdict), win::E_FAIL);
  EXPECT_EQ(verdict, 7);
  EXPECT_EQ(seen.calls, 0);
  // The reports above failed before or during decoding, and counting comes after that step.
  EXPECT_EQ(engine->event_counters_[kCounterFile].load(), 0u);
}

TEST_F(Sink, CountsEachReportAndPassesItsRecordOn) {
  int verdict = -1;
  // The value 0x55 must reach the handler unchanged; the other kernel entry points take no caller
  // value.
  Kernel(1, 0, &verdict, 0x55);
  EXPECT_EQ(seen.caller_value, 0x55u);
  EXPECT_EQ(seen.subject, u"C:\\acting.exe");
  Kernel(2, 0, &verdict);
  Kernel(2, 1, &verdict);
  Kernel(3, 0, &verdict);
  Kernel(4, 0, &verdict);
  Kernel(5, 0, &verdict);
  EXPECT_EQ(engine->event_counters_[kCounterProcess].load(), 1u);
  // Two registry operations with different masks raise the same counter, which goes by report
  // kind.
  EXPECT_EQ(engine->event_counters_[kCounterRegistry].load(), 2u);
  EXPECT_EQ(engine->event_counters_[kCounterFile].load(), 1u);
  EXPECT_EQ(engine->event_counters_[kCounterKernelKind1].load(), 1u);
  EXPECT_EQ(engine->event_counters_[kCounterProcessAccess].load(), 1u);
}

TEST_F(Sink, FilterReportsCarryTheClientsResultRecordBesideTheirRecord) {
  DriverEventType3 file{};
  // Entry 1 of the file table, hence the mask 0x2 expected below.
  file.operation = 1;
  // A record that a client filled to the brim: its texts are ended inside their fields.
  for (char16_t& c : file.image_path) c = u'A';
  KVStringUtils::CopyToFixed(file.file_path, u"C:\\f.txt");
  // Its content does not matter here: the handler must receive this very address.
  std::uint8_t result_record[24] = {};
  TlvListBuilder side_list;
  side_list.Number(16, 0xDEADBEEF);  // a plain value: never followed as an address
  const RkkspRequest side = side_list.Request(0, 0, 0);
  int verdict = -1;
  ASSERT_EQ(engine->OnFilterFileEvent(&file, &verdict, &side, result_record), win::S_OK);
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(seen.mask, 0x2u);
  EXPECT_EQ(seen.client_result, result_record);
  // The field holds 260 units, all set to 'A'. The sink overwrites the last with a terminator,
  // which leaves 259.
  EXPECT_EQ(seen.subject.size(), 259u);

  DriverEventType0 process{};
  process.operation = 2;
  // The result pointer is left out and must arrive as null, not as the one from the report before.
  ASSERT_EQ(engine->OnFilterProcessEvent(&process, 9, &verdict, nullptr), win::S_OK);
  EXPECT_EQ(seen.mask, 0x800u);
  EXPECT_EQ(seen.caller_value, 9u);
  EXPECT_EQ(seen.client_result, nullptr);
}

TEST_F(Sink, CameraReportsAreDecidedAgainstRegistryClassItems) {
  win::ScopedMachine fresh;
  // A separate engine is needed, because the fixture's policy already covers the registry class
  // with a full mask and would hide which item matched.
  EngineUnderTest local;
  Seen camera;
  local.engine()->RegisterMonitorHandler(kRecorder, &camera, &Record);
  // Only a process-access item covers 0x4: a camera report does not reach it.
  local.AddItems({Item(7, kClassProcessAccess, 0x4, u"*"), Item(8, kClassRegistry, 0x4, u"*")});
  HipsPolicy* p = local.NewPolicy(u"{CAM}");
  // The rule is bound to item 8, the registry-class one, so a single call shows that the camera
  // report was matched there.
  EngineUnderTest::AddRule(p, 1, 3, kRecorder, {{8, 8}});
  local.engine()->ActivatePolicy(p);
  DriverEventType5 record{};
  record.operation = 3;  // process-access table: 0x4
  int verdict = -1;
  ASSERT_EQ(local.engine()->OnCameraProtectionEvent(&record, &verdict, nullptr), win::S_OK);
  EXPECT_EQ(camera.calls, 1);
  EXPECT_EQ(camera.mask, 0x4u);
  EXPECT_EQ(camera.type, kEventProcessAccess);
  // The class is borrowed from the registry, but the report still counts as process access.
  EXPECT_EQ(local.engine()->event_counters_[kCounterProcessAccess].load(), 1u);
}

TEST_F(Sink, ProcessExitAndAClosedSink) {
  EXPECT_EQ(engine->OnProcessExit(nullptr, 0), win::S_OK);
  const std::uint32_t pid = 1234;
  EXPECT_EQ(engine->OnProcessExit(&pid, 0), win::S_OK);
  // Once Stop has closed the sink, reports are allowed without a decision.
  engine->DrainSinkCalls();
  int verdict = -1;
  EXPECT_EQ(Kernel(3, 0, &verdict), win::S_OK);
  // Operation 0 would have given verdict 1 while the sink was open, so 0 here comes from the
  // closed sink.
  EXPECT_EQ(verdict, 0);
  EXPECT_EQ(seen.calls, 0);
  // A late exit notice also succeeds and returns before it reaches the per-process stores.
  EXPECT_EQ(engine->OnProcessExit(&pid, 0), win::S_OK);
}

}  // namespace
