// The driver-event sink: every report of every driver client becomes a HipsEvent with the access
// mask of its operation, is counted, and is decided; a process exit is passed to the stores that
// keep per-process state.
#include <cstdint>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/process_record.h"
#include "engine/process_tree.h"
#include "foundation/codec/driver_events.h"
#include "foundation/codec/driver_tlv.h"
#include "foundation/codec/rkksp_request.h"
#include "drivers/rkkplib.h"
#include "drivers/file_filter.h"
#include "scan/cache_manger.h"

namespace {

// Access-mask tables by operation code. An operation outside its table gets mask 0, which no
// engine rule matches.
constexpr std::uint32_t kRegistryMasks[] = {0x10, 0x40, 0x80, 0x100, 0x20, 0x1000000};
constexpr std::uint32_t kFileMasks[] = {0x1, 0x2, 0x4, 0x8, 0x8000, 0x200000, 0x2000000};
constexpr std::uint32_t kProcessMasks[] = {0x200,   0x400,   0x800,    0x1000,   0x4000,  0x20000,
                                           0x10000, 0x80000, 0x100000, 0x400000, 0x800000};
constexpr std::uint32_t kProcessAccessMasks[] = {0x40000, 0x1,  0x2,  0x4,   0x8,  0x10,
                                                 0x20,    0x40, 0x80, 0x100, 0x200};
// Kernel-protect kind-1 reports all get this bit.
constexpr std::uint32_t kKind1Mask = 0x2000;

// The size is deduced from the table, so the bound follows when an entry is added.
template <std::size_t N>
std::uint32_t MaskOf(const std::uint32_t (&table)[N], std::uint32_t operation) {
  // The code is unsigned, so one comparison covers every bad value. The file table has seven
  // entries: 6 gives 0x2000000 and 7 gives 0.
  return operation < N ? table[operation] : 0;
}

// Keeps a decision inside the engine's open period: Stop waits for it before freeing what it
// uses, and a call that arrives after Stop closed the sink is not decided.
class SinkCall {
 public:
  // The result of entering is kept, because the destructor may leave only a period that was really
  // entered.
  explicit SinkCall(CBulwark* engine) : engine_(engine), open_(engine->EnterSinkCall()) {}
  ~SinkCall() {
    if (open_) engine_->LeaveSinkCall();
  }
  // A copy would leave the same call a second time and upset the count that Stop waits on.
  SinkCall(const SinkCall&) = delete;
  SinkCall& operator=(const SinkCall&) = delete;
  // To be asked before the engine's state is used; a closed call has no hold on it.
  bool open() const { return open_; }

 private:
  CBulwark* engine_;
  bool open_;
};

// A call that arrives while the engine is closed to sink calls is allowed without a decision.
win::HRESULT NotDecided(int* verdict) {
  *verdict = 0;
  // Success rather than an error: the client finds its answer in the verdict, which is therefore
  // written first.
  return win::S_OK;
}

// A record that a client decoded may come without terminators; its texts are ended inside their
// fields before anything reads them.
void Terminate(char16_t (&field)[kDriverTextUnits]) { field[kDriverTextUnits - 1] = 0; }

// Ties a report to the record layout it carries, the class of items it is matched against and the
// counter it raises. Type and class are separate because they do not always correspond.
struct EventShape {
  std::int32_t type;
  int event_class;
  int counter;
};

// The common tail of the event operations once the record is decoded.
win::HRESULT Decide(CBulwark* engine, const EventShape& shape, void* record, std::uint32_t caller_value,
                    std::uint32_t mask, const char16_t* subject, const char16_t* second, const char16_t* third,
                    int* verdict, const RkkspRequest* request, void* client_result) {
  *verdict = 0;
  // The event lives on this stack frame and borrows the record, so a handler that needs data later
  // has to copy it.
  HipsEvent event;
  event.type = shape.type;
  event.record = record;
  event.caller_value = caller_value;
  event.client_result = client_result;
  // Counting comes after decoding and before the decision: a report that fails to decode is not
  // counted, while one with mask 0 is.
  engine->event_counters_[shape.counter].fetch_add(1);
  return DecideEvent(&event, subject, engine, shape.event_class, mask, second, third, verdict, request);
}

constexpr EventShape kProcessShape{kEventProcess, kClassProcess, kCounterProcess};
constexpr EventShape kRegistryShape{kEventRegistry, kClassRegistry, kCounterRegistry};
constexpr EventShape kFileShape{kEventFile, kClassFile, kCounterFile};
// Kind-1 reports have a type and a counter of their own but are matched against process-class
// items.
constexpr EventShape kKind1Shape{kEventKernelKind1, kClassProcess, kCounterKernelKind1};
constexpr EventShape kProcessAccessShape{kEventProcessAccess, kClassProcessAccess, kCounterProcessAccess};
// Camera reports are decided against registry-class items with the process-access masks.
constexpr EventShape kCameraShape{kEventProcessAccess, kClassRegistry, kCounterProcessAccess};

}  // namespace

win::HRESULT CBulwark::OnProcessExit(const std::uint32_t* pid, std::uint32_t /*unused*/) {
  if (pid == nullptr) return win::S_OK;
  SinkCall call(this);
  if (!call.open()) return win::S_OK;
  const std::uint32_t id = *pid;
  CHipsProcessTree* tree = CHipsProcessTree::Instance();
  if (tree->InUse()) {
    tree->OnProcessExit(id);
  }
  reply_memory_.RemoveProcess(id);
  ReportProcessExit(id);
  CCacheManger::Instance()->RemoveObject(id);
  if (driver_mgr_ != nullptr) driver_mgr_->RemoveWhiteListByPid(id, 0);
  return win::S_OK;
}

// The kernel handlers share one order: arguments, sink, decode, decide. A null argument or a list
// that fails to decode returns E_FAIL and leaves the verdict as the caller had it.
win::HRESULT CBulwark::OnKernelProcessEvent(const RkkspRequest* request, std::uint32_t caller_value, int* verdict) {
  if (request == nullptr || verdict == nullptr) return win::E_FAIL;
  SinkCall call(this);
  if (!call.open()) return NotDecided(verdict);
  // Zeroed first, so fields that nothing fills stay empty. The thread id and the operation come
  // from the request itself, the rest from its list.
  DriverEventType0 record{};
  record.thread_id = request->thread_id();
  record.operation = request->operation();
  if (!DecodeDriverEventType0(DriverTlvList::OfRequest(*request), &record)) return win::E_FAIL;
  // A process report passes two texts, the acting image and the target image; the third is null.
  return Decide(this, kProcessShape, &record, caller_value, MaskOf(kProcessMasks, record.operation),
                record.image_path, record.target_image_path, nullptr, verdict, request, nullptr);
}

win::HRESULT CBulwark::OnKernelRegistryEvent(const RkkspRequest* request, int* verdict) {
  if (request == nullptr || verdict == nullptr) return win::E_FAIL;
  SinkCall call(this);
  if (!call.open()) return NotDecided(verdict);
  DriverEventType2 record{};
  record.thread_id = request->thread_id();
  record.operation = request->operation();
  if (!DecodeDriverEventType2(DriverTlvList::OfRequest(*request), &record)) return win::E_FAIL;
  // The key path and the value name go as separate texts. The caller value is 0, since it exists
  // for process reports alone.
  return Decide(this, kRegistryShape, &record, 0, MaskOf(kRegistryMasks, record.operation), record.image_path,
                record.key_path, record.value_name, verdict, request, nullptr);
}

win::HRESULT CBulwark::OnKernelFileEvent(const RkkspRequest* request, int* verdict) {
  if (request == nullptr || verdict == nullptr) return win::E_FAIL;
  SinkCall call(this);
  if (!call.open()) return NotDecided(verdict);
  DriverEventType3 record{};
  record.thread_id = request->thread_id();
  record.operation = request->operation();
  if (!DecodeDriverEventType3(DriverTlvList::OfRequest(*request), &record)) return win::E_FAIL;
  // The second path travels beside the file path, for operations that involve two files.
  return Decide(this, kFileShape, &record, 0, MaskOf(kFileMasks, record.operation), record.image_path,
                record.file_path, record.second_path, verdict, request, nullptr);
}

win::HRESULT CBulwark::OnKernelEventType1(const RkkspRequest* request, int* verdict) {
  if (request == nullptr || verdict == nullptr) return win::E_FAIL;
  SinkCall call(this);
  if (!call.open()) return NotDecided(verdict);
  DriverEventType1 record{};
  record.thread_id = request->thread_id();
  if (!DecodeDriverEventType1(DriverTlvList::OfRequest(*request), &record)) return win::E_FAIL;
  // No operation is copied or looked up here: whatever code the request holds, the mask is 0x2000.
  return Decide(this, kKind1Shape, &record, 0, kKind1Mask, record.image_path, record.path, nullptr, verdict,
                request, nullptr);
}

win::HRESULT CBulwark::OnKernelProcessAccessEvent(const RkkspRequest* request, int* verdict) {
  if (request == nullptr || verdict == nullptr) return win::E_FAIL;
  SinkCall call(this);
  if (!call.open()) return NotDecided(verdict);
  DriverEventType5 record{};
  record.thread_id = request->thread_id();
  record.operation = request->operation();
  if (!DecodeDriverEventType5(DriverTlvList::OfRequest(*request), &record)) return win::E_FAIL;
  // Operation 0 gives 0x40000 and operation 1 gives 0x1, matched against process-access items.
  return Decide(this, kProcessAccessShape, &record, 0, MaskOf(kProcessAccessMasks, record.operation),
                record.image_path, record.target_image_path, record.second_path, verdict, request, nullptr);
}

// The filter handlers take a record that is already decoded and work on it in place, so the
// caller's record is modified. The side request and the client's result pointer are handed on
// untouched.
win::HRESULT CBulwark::OnFilterFileEvent(DriverEventType3* record, int* verdict, const RkkspRequest* side,
                                         void* client_result) {
  if (record == nullptr || verdict == nullptr) return win::E_FAIL;
  SinkCall call(this);
  if (!call.open()) return NotDecided(verdict);
  // Has to come before Decide, which takes these texts as plain pointers without a length. A field
  // filled to its end loses its last unit.
  Terminate(record->image_path);
  Terminate(record->file_path);
  Terminate(record->second_path);
  return Decide(this, kFileShape, record, 0, MaskOf(kFileMasks, record->operation), record->image_path,
                record->file_path, record->second_path, verdict, side, client_result);
}

win::HRESULT CBulwark::OnFilterRegistryEvent(DriverEventType2* record, int* verdict, const RkkspRequest* side,
                                             void* client_result) {
  if (record == nullptr || verdict == nullptr) return win::E_FAIL;
  SinkCall call(this);
  if (!call.open()) return NotDecided(verdict);
  Terminate(record->image_path);
  Terminate(record->key_path);
  Terminate(record->value_name);
  // From here the path is the same as for a kernel registry report, apart from the client's result
  // pointer.
  return Decide(this, kRegistryShape, record, 0, MaskOf(kRegistryMasks, record->operation), record->image_path,
                record->key_path, record->value_name, verdict, side, client_result);
}

win::HRESULT CBulwark::OnFilterProcessEvent(DriverEventType0* record, std::uint32_t caller_value, int* verdict,
                                            const RkkspRequest* side, void* client_result) {
  if (record == nullptr || verdict == nullptr) return win::E_FAIL;
  SinkCall call(this);
  if (!call.open()) return NotDecided(verdict);
  Terminate(record->image_path);
  Terminate(record->target_image_path);
  // The caller value is passed through here as in the kernel process handler.
  return Decide(this, kProcessShape, record, caller_value, MaskOf(kProcessMasks, record->operation),
                record->image_path, record->target_image_path, nullptr, verdict, side, client_result);
}

// Uses the process-access record and mask table but matches registry-class items: operation 3
// gives 0x4, and a process-access item covering 0x4 is not consulted.
win::HRESULT CBulwark::OnCameraProtectionEvent(DriverEventType5* record, int* verdict, const RkkspRequest* side,
                                               void* client_result) {
  if (record == nullptr || verdict == nullptr) return win::E_FAIL;
  SinkCall call(this);
  if (!call.open()) return NotDecided(verdict);
  Terminate(record->image_path);
  Terminate(record->target_image_path);
  Terminate(record->second_path);
  return Decide(this, kCameraShape, record, 0, MaskOf(kProcessAccessMasks, record->operation), record->image_path,
                record->target_image_path, record->second_path, verdict, side, client_result);
}
