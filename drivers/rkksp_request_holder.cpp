#include "drivers/rkksp_request_holder.h"

#include <memory>
#include <new>

#include "drivers/check_work_thread.h"
#include "drivers/log_created_process.h"
#include "drivers/rkkplib.h"
#include "engine/hips_event.h"
#include "foundation/codec/driver_events.h"
#include "foundation/codec/driver_tlv.h"

namespace {

// The field of a process-exit request that carries the exiting process id.
constexpr std::uint32_t kExitPidField = 2;

// The decoded records of one request that the watchdog's work record points to; they live until
// the job has closed its watchdog request.
struct WatchdogRecords {
  std::unique_ptr<DriverEventType0> process;
  std::unique_ptr<DriverEventType1> kind1;
  std::unique_ptr<DriverEventType2> registry;
  std::unique_ptr<DriverEventType3> file;
  std::unique_ptr<DriverEventType5> access;
  std::unique_ptr<std::uint32_t> exit_pid;
};

// Decodes the request's list into a new record for the watchdog; false when the record could
// not be allocated (the caller then does not begin the watchdog request, but still asks the
// sink). The decode result is not looked at: the watchdog only needs to know what is in flight.
template <class Record>
bool DecodeFor(std::unique_ptr<Record>* slot, DriverTlvList list, int (*decode)(DriverTlvList, Record*)) {
  slot->reset(new (std::nothrow) Record{});
  if (!*slot) return false;
  decode(list, slot->get());
  return true;
}

}  // namespace

int RkkspRequestHolder::Process(win::ULONG_PTR key) {
  auto* holder = reinterpret_cast<RkkspRequestHolder*>(key);
  if (!holder) return win::E_FAIL;
  const win::HRESULT result = holder->owner ? holder->Dispatch() : win::E_FAIL;
  delete holder;
  return result;
}

void RkkspRequestHolder::Reject(win::ULONG_PTR key) {
  auto* holder = reinterpret_cast<RkkspRequestHolder*>(key);
  if (!holder) return;
  // A request that asked for no reply has nobody waiting for one.
  if (holder->owner && holder->request.wants_reply()) holder->SendDefaultReply();
  delete holder;
}

win::HRESULT RkkspRequestHolder::SendDefaultReply() {
  std::unique_ptr<RkkspReply> reply(new (std::nothrow) RkkspReply);
  if (!reply) return win::E_FAIL;
  BuildRkkspReply(request, 0, reply.get());
  int status = 0;
  const win::HRESULT hr = owner->SendReply(reply.get(), &status);
  if (KernelChannelObserver* o = owner->channel_observer()) o->OnDefaultReply(hr >= 0);
  return hr;
}

win::HRESULT RkkspRequestHolder::Dispatch() {
  win::HRESULT result = win::E_FAIL;
  // The reply is prepared before the decision: the watchdog may send it (with verdict 0) while
  // the decision still runs.
  RkkspReply reply;
  BuildRkkspReply(request, 0, &reply);
  const std::uint32_t wants_reply = request.wants_reply() ? 1 : 0;
  const std::uint32_t kind = request.kind();
  const DriverTlvList list = DriverTlvList::OfRequest(request);
  ICheckWorkThread* watchdog = owner->watchdog();
  IRKKPNOTIFYCALLBACK* sink = owner->sink();

  WatchdogEventInfo info;
  info.kind = kind;
  WatchdogRecords records;
  int verdict = 0;
  // Whether the decision gave a verdict; otherwise a request that asked for a reply gets the
  // default one.
  bool decided = false;
  bool known_kind = true;
  win::HRESULT sink_result = win::E_FAIL;

  switch (kind) {
    case kRkkspProcess: {
      if (DecodeFor(&records.process, list, &DecodeDriverEventType0)) {
        records.process->operation = request.operation();
        info.process_record = records.process.get();
        watchdog->BeginRequest(&reply, wants_reply, &info, nullptr);
      }
      DriverEventType0 record{};
      if (DecodeDriverEventType0(list, &record)) {
        record.operation = request.operation();
        LogCreatedProcess(record);
        if (sink) sink_result = sink->OnKernelProcessEvent(&request, 0, &verdict);
        decided = sink_result >= 0;
      }
      break;
    }
    case kRkkspProcessKind1:
      if (DecodeFor(&records.kind1, list, &DecodeDriverEventType1)) {
        info.kind1_record = records.kind1.get();
        watchdog->BeginRequest(&reply, wants_reply, &info, nullptr);
      }
      if (sink) sink_result = sink->OnKernelEventType1(&request, &verdict);
      decided = sink_result >= 0;
      break;
    case kRkkspRegistry:
      if (DecodeFor(&records.registry, list, &DecodeDriverEventType2)) {
        info.registry_record = records.registry.get();
        watchdog->BeginRequest(&reply, wants_reply, &info, nullptr);
      }
      if (sink) sink_result = sink->OnKernelRegistryEvent(&request, &verdict);
      decided = sink_result >= 0;
      break;
    case kRkkspFile:
      if (DecodeFor(&records.file, list, &DecodeDriverEventType3)) {
        info.file_record = records.file.get();
        watchdog->BeginRequest(&reply, wants_reply, &info, nullptr);
      }
      if (sink) sink_result = sink->OnKernelFileEvent(&request, &verdict);
      decided = sink_result >= 0;
      break;
    case kRkkspProcessExit:
      records.exit_pid.reset(new (std::nothrow) std::uint32_t(0));
      if (records.exit_pid) {
        // Left 0 when the list lacks the field.
        FindDriverTlv(list, records.exit_pid.get(), sizeof(std::uint32_t), kExitPidField);
        info.exit_pid = records.exit_pid.get();
        watchdog->BeginRequest(&reply, wants_reply, &info, nullptr);
      }
      if (sink) sink_result = sink->OnProcessExit(records.exit_pid.get(), 0);
      decided = sink_result >= 0;
      break;
    case kRkkspProcessAccess:
      if (DecodeFor(&records.access, list, &DecodeDriverEventType5)) {
        watchdog->BeginRequest(&reply, wants_reply, &info, records.access.get());
      }
      if (sink) sink_result = sink->OnKernelProcessAccessEvent(&request, &verdict);
      decided = sink_result >= 0;
      break;
    default:
      // A kind the engine does not know is allowed: answered with verdict 0, no decision.
      known_kind = false;
      break;
  }

  bool replied = false;
  std::uint32_t old_state = kWorkIdle;
  watchdog->CloseRequest(&old_state);
  if (old_state == kWorkAnsweredByWatchdog || !wants_reply) {
    result = win::S_OK;
  } else {
    // The verdict goes into the reply only now: until the request was closed the watchdog might
    // have been sending this reply.
    const bool default_reply = known_kind && !decided;
    reply.set_verdict(decided ? static_cast<std::uint32_t>(verdict) : 0u);
    int status = 0;
    result = owner->SendReply(&reply, &status) < 0 ? win::E_FAIL : win::S_OK;
    replied = result >= 0;
    if (default_reply) {
      if (KernelChannelObserver* o = owner->channel_observer()) o->OnDefaultReply(replied);
    }
  }
  watchdog->CloseRequest(nullptr);
  if (KernelChannelObserver* o = owner->channel_observer()) o->OnJobFinished(kind, result, replied);
  return result;
}
