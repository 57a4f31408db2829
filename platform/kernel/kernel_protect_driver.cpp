#include "platform/kernel/kernel_protect_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "drivers/kernel_protect_ioctl.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/os_version.h"
#include "platform/win/sync_objects.h"

namespace simkernel {

// The control device: forwards to its driver, which may have gone (the device object can outlive
// it in an open handle).
class KernelProtectDevice final : public win::Device {
 public:
  explicit KernelProtectDevice(std::weak_ptr<KernelProtectDriver> driver) : driver_(std::move(driver)) {}

  win::DWORD Open(std::uint64_t open_id, win::DWORD access, win::DWORD share) override {
    auto d = driver_.lock();
    return d ? d->OpenDevice(open_id, access, share) : win::ERROR_DEVICE_REMOVED;
  }
  win::DWORD Control(const win::DeviceControlRequest& request, win::DWORD* returned) override {
    auto d = driver_.lock();
    return d ? d->Control(request, returned) : win::ERROR_DEVICE_REMOVED;
  }
  void Close(std::uint64_t open_id) override {
    if (auto d = driver_.lock()) d->CloseDevice(open_id);
  }

 private:
  std::weak_ptr<KernelProtectDriver> driver_;
};

namespace {

constexpr win::DWORD kDuplicateSameAccess = 2;

// What became of a request (KernelProtectDriver::fate_).
enum Fate : std::uint8_t { kFateQueued, kFateAwaiting, kFateAnswered, kFateNoReply, kFateUnanswered };

// The second id of a request, derived from the first so that a reply naming a known first id
// with a wrong second one is told apart.
std::uint32_t SecondId(std::uint32_t id1) { return (id1 * 0x9E3779B1u) ^ 0x5A5A5A5Au; }

// How a code's input is laid out.
enum class In { kNone, kFixed, kPath, kPathOrBuffer, kPathBuffer, kPathPair, kRegistryRule, kAny, kBareText };

struct CodeLayout {
  In in;
  std::uint32_t in_size;  // kFixed
  std::uint32_t out_min;  // 0: no output expected
  std::uint32_t out_max;
};

bool LayoutOf(std::uint32_t code, CodeLayout* layout) {
  using namespace rkksp;
  switch (code) {
    case kAddRulePath: case kSendPath805: case kSendRoutedPath811: case kSendPath812:
    case kSendPath813: case kSendPath814: case kWebFirewallExclusion: case kWebFirewallDataFile:
      *layout = {In::kPath, 0, 0, 0};
      return true;
    case kAddSubjectOnlyPath:
      *layout = {In::kPathOrBuffer, 0, 0, 0};
      return true;
    case kAddModulePath: case kSetShellPath: case kSetTaskManagerPath:
      *layout = {In::kPathBuffer, 0, 0, 0};
      return true;
    case kSetMonitorFlags: case kSendTriple840:
      *layout = {In::kFixed, 12, 0, 0};
      return true;
    case kSendRoutedDword: case kSendDword80B: case kSetDriverState: case kSetCreateServiceA:
    case kSetCreateServiceW: case kSetNdrClientCall2: case kRegisterSemaphore: case kWorkerStart:
    case kWorkerEnd: case kFeatureSwitch9012: case kSetFeatureSwitch:
      *layout = {In::kFixed, 4, 0, 0};
      return true;
    case kFirstCall: case kExchangeVersion:
      *layout = {In::kFixed, 4, 4, 0xFFFFFFFFu};
      return true;
    case kSendPathPair816:
      *layout = {In::kPathPair, kPathPairBytes, 0, 0};
      return true;
    case kAddRegistryRule:
      *layout = {In::kRegistryRule, kRegistryRuleRecordBytes, 0, 0};
      return true;
    case kAddProcessEntry:
      *layout = {In::kFixed, 8, 0, 0};
      return true;
    case kWmiAttribution:
      *layout = {In::kFixed, 8, 8, 8};
      return true;
    case kAddFileMonitorItem:
      *layout = {In::kFixed, kFileMonitorItemBytes, 0, 0};
      return true;
    case kSelfProtectItem:
      *layout = {In::kFixed, kSelfProtectItemBytes, 0, 0};
      return true;
    case kSetFilePrivilegeTable: case kSendBlock839: case kAddMonitorRules: case kAddWhiteList:
      *layout = {In::kAny, 0, 0, 0};
      return true;
    case kMessengerAccountFolder: case kSyncObjectName:
      *layout = {In::kBareText, 0, 0, 0};
      return true;
    case kQueryDriverState:
      *layout = {In::kNone, 0, 4, 0xFFFFFFFFu};
      return true;
    case kReadDriverData:
      *layout = {In::kNone, 0, 1, 0xFFFFFFFFu};
      return true;
    case kReadDriverData32:
      *layout = {In::kNone, 0, kDriverData32Bytes, kDriverData32Bytes};
      return true;
    case kReadRequest:
      *layout = {In::kFixed, rkksp::kRecordSize, rkksp::kRecordSize, rkksp::kRecordSize};
      return true;
    case kSendReply:
      *layout = {In::kFixed, rkksp::kRecordSize, 0, 0};
      return true;
    case kChannelEnd:
      *layout = {In::kNone, 0, 0, 0};
      return true;
    default:
      return false;
  }
}

std::uint16_t Unit(const std::uint8_t* p, std::size_t i) {
  return static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

// A path sent as (characters + 1) * 2 bytes: its first NUL is its last unit.
bool IsTerminatedPath(const std::uint8_t* p, std::uint32_t size) {
  if (size < 4 || size % 2 != 0) return false;
  const std::size_t units = size / 2;
  for (std::size_t i = 0; i + 1 < units; ++i) {
    if (Unit(p, i) == 0) return false;
  }
  return Unit(p, units - 1) == 0;
}

// A 260-unit path buffer: terminated inside it; with `zero_tail`, nothing but zeros after the NUL.
bool IsPathBuffer(const std::uint8_t* p, bool zero_tail) {
  std::size_t i = 0;
  while (i < rkksp::kPathBufferUnits && Unit(p, i) != 0) ++i;
  if (i == rkksp::kPathBufferUnits) return false;
  if (!zero_tail) return true;
  for (; i < rkksp::kPathBufferUnits; ++i) {
    if (Unit(p, i) != 0) return false;
  }
  return true;
}

bool InputFits(const CodeLayout& layout, const std::uint8_t* in, std::uint32_t size) {
  switch (layout.in) {
    case In::kNone:
      return size == 0;
    case In::kFixed:
      return size == layout.in_size;
    case In::kPath:
      return in && IsTerminatedPath(in, size);
    case In::kPathBuffer:
      return in && size == rkksp::kPathBufferBytes && IsPathBuffer(in, false);
    case In::kPathOrBuffer:
      return in && ((size == rkksp::kPathBufferBytes && IsPathBuffer(in, false)) || IsTerminatedPath(in, size));
    case In::kPathPair:
      return in && size == layout.in_size && IsPathBuffer(in, true) &&
             IsPathBuffer(in + rkksp::kPathBufferBytes, true);
    case In::kRegistryRule:
      return in && size == layout.in_size && IsPathBuffer(in, false) &&
             IsPathBuffer(in + rkksp::kPathBufferBytes, false);
    case In::kAny:
      return in && size > 0;
    case In::kBareText:
      if (!in || size < 2 || size % 2 != 0) return false;
      for (std::size_t i = 0; i < size / 2; ++i) {
        if (Unit(in, i) == 0) return false;
      }
      return true;
  }
  return false;
}

void PutU32(void* out, std::uint32_t v) { rkksp::StoreU32(static_cast<std::uint8_t*>(out), v); }

// What is wrong with a reply's own fields, those that do not depend on its request (null when
// nothing): checked before the driver's lock is taken.
const char* ReplyShapeFault(const std::uint8_t* reply) {
  if (rkksp::LoadU32(reply + rkksp::kReplyOffLength) != rkksp::kRecordSize) return "length word";
  if (std::memcmp(reply + rkksp::kReplyOffTag, rkksp::kReplyTag, rkksp::kReplyTagBytes) != 0) return "tag";
  if (rkksp::LoadU32(reply + rkksp::kReplyOffZero) != 0) return "word after the verdict";
  if (std::any_of(reply + rkksp::kReplyOffTail, reply + rkksp::kRecordSize, [](std::uint8_t b) { return b != 0; })) {
    return "bytes after the verdict";
  }
  return nullptr;
}

}  // namespace

RequestField RequestField::U32(std::uint32_t type, std::uint32_t v) {
  RequestField f;
  f.type = type;
  f.value.resize(4);
  rkksp::StoreU32(f.value.data(), v);
  return f;
}

RequestField RequestField::Text(std::uint32_t type, const std::u16string& text) {
  RequestField f;
  f.type = type;
  f.value.resize((text.size() + 1) * 2, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    f.value[2 * i] = static_cast<std::uint8_t>(text[i]);
    f.value[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return f;
}

Verdict VerdictFuture::get() const {
  // Polled for about as long as the machine's own waits spin before they sleep: long enough to
  // catch a reply that is on its way, short enough not to starve the road's threads of cores.
  constexpr auto kPollFor = std::chrono::microseconds(20);
  const auto until = std::chrono::steady_clock::now() + kPollFor;
  for (int i = 0; state_->ready.load(std::memory_order_acquire) == 0; ++i) {
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) {
      while (state_->ready.load(std::memory_order_acquire) == 0) state_->ready.wait(0, std::memory_order_acquire);
      break;
    }
  }
  return state_->value;
}

void KernelProtectDriver::Pending::End(const Verdict& v) {
  if (ended) return;
  ended = true;
  state->value = v;
  state->ready.store(1, std::memory_order_release);
  state->ready.notify_all();
}

KernelProtectDriver::Pending::~Pending() { End({Outcome::kUnanswered, 0}); }

std::shared_ptr<KernelProtectDriver> KernelProtectDriver::Install(win::Machine& m, const DriverSettings& settings) {
  auto driver = std::make_shared<KernelProtectDriver>(settings);
  win::Devices(m).RegisterDriverImage(kImageName, driver);
  return driver;
}

KernelProtectDriver::KernelProtectDriver(const DriverSettings& settings) : settings_(settings) {}

// Nothing of the machine is touched here: the driver may go with its machine, when none is
// current. Requests still pending end as unanswered for whoever waits on them.
KernelProtectDriver::~KernelProtectDriver() = default;

win::DWORD KernelProtectDriver::Load(const std::u16string&) {
  std::shared_ptr<KernelProtectDevice> device;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (refuse_load_ != 0) return refuse_load_;
    if (loaded_) return win::ERROR_SERVICE_ALREADY_RUNNING;
    device = std::make_shared<KernelProtectDevice>(weak_from_this());
  }
  if (!win::Devices().CreateDevice(rkksp::kDeviceName, device)) return win::ERROR_ALREADY_EXISTS;
  std::lock_guard<std::mutex> lock(mu_);
  device_ = std::move(device);
  loaded_ = true;
  return win::ERROR_SUCCESS;
}

win::DWORD KernelProtectDriver::Unload() {
  std::vector<PendingPtr> unanswered;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (refuse_unload_ != 0) return refuse_unload_;
    if (!loaded_) return win::ERROR_SUCCESS;
    loaded_ = false;
    device_.reset();
    EndChannelLocked(&unanswered);
  }
  win::Devices().DeleteDevice(rkksp::kDeviceName);
  for (auto& p : unanswered) p->End({Outcome::kUnanswered, 0});
  return win::ERROR_SUCCESS;
}

void KernelProtectDriver::FailCode(std::uint32_t code, win::DWORD error, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_[code] = {error, times};
}

void KernelProtectDriver::ShortOutput(std::uint32_t code, win::DWORD bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  short_outputs_[code] = bytes;
}

void KernelProtectDriver::RefuseLoad(win::DWORD error) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_load_ = error;
}

void KernelProtectDriver::RefuseUnload(win::DWORD error) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_unload_ = error;
}

void KernelProtectDriver::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
  short_outputs_.clear();
  refuse_load_ = 0;
  refuse_unload_ = 0;
}

void KernelProtectDriver::set_settings(const DriverSettings& settings) {
  std::lock_guard<std::mutex> lock(mu_);
  settings_ = settings;
}

DriverSettings KernelProtectDriver::settings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return settings_;
}

VerdictFuture KernelProtectDriver::Submit(std::uint32_t kind, std::uint32_t operation,
                                          const std::vector<RequestField>& fields, bool wants_reply,
                                          std::uint32_t thread_id, std::uint32_t echo) {
  std::vector<std::uint8_t> list;
  for (const RequestField& f : fields) {
    std::uint8_t header[8];
    rkksp::StoreU32(header, f.type);
    rkksp::StoreU32(header + 4, static_cast<std::uint32_t>(f.value.size()));
    list.insert(list.end(), header, header + 8);
    list.insert(list.end(), f.value.begin(), f.value.end());
  }
  auto pending = std::make_unique<Pending>();
  VerdictFuture future(pending->state);
  // The request is written before the lock is taken; only its ids need the driver's count.
  RkkspRequestHeader header;
  header.kind = kind;
  header.operation = operation;
  header.echo = echo;
  header.thread_id = thread_id;
  header.wants_reply = wants_reply ? 1 : 0;
  if (!EncodeRkkspRequest(header, list.data(), list.size(), &pending->request)) {
    pending->End({Outcome::kNotDelivered, 0});
    return future;
  }
  win::HANDLE semaphore = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!loaded_ || !channel_open_) {
      pending->End({Outcome::kNoChannel, 0});
      return future;
    }
    const std::uint32_t id1 = ++next_id_;
    pending->request.SetWord(rkksp::kOffId1, id1);
    pending->request.SetWord(rkksp::kOffId2, SecondId(id1));
    if (fate_.size() <= id1) fate_.resize(std::max<std::size_t>(id1 + 1, fate_.size() * 2), kFateQueued);
    fate_[id1] = kFateQueued;
    queued_.push_back(std::move(pending));
    semaphore = semaphore_;
  }
  // Released outside the lock: the engine's event thread wakes on it and reads at once.
  if (!win::ReleaseSemaphore(semaphore, 1, nullptr)) {
    // The count and the queue must stay equal: the newest queued request is taken back.
    PendingPtr back;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!queued_.empty()) {
        back = std::move(queued_.back());
        queued_.pop_back();
        fate_[back->request.id1()] = kFateUnanswered;
      }
    }
    if (back) back->End({Outcome::kNotDelivered, 0});
  }
  return future;
}

win::DWORD KernelProtectDriver::OpenDevice(std::uint64_t open_id, win::DWORD access, win::DWORD share) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!loaded_) return win::ERROR_DEVICE_REMOVED;
  opens_.push_back({open_id, access, share});
  return win::ERROR_SUCCESS;
}

void KernelProtectDriver::CloseDevice(std::uint64_t) {}

win::DWORD KernelProtectDriver::Control(const win::DeviceControlRequest& request, win::DWORD* returned) {
  std::vector<PendingPtr> unanswered;
  std::vector<std::pair<PendingPtr, Verdict>> resolved;
  const char* shape_fault = nullptr;
  if (request.code == rkksp::kSendReply && request.in && request.in_size == rkksp::kRecordSize) {
    shape_fault = ReplyShapeFault(static_cast<const std::uint8_t*>(request.in));
  }
  win::DWORD error;
  {
    std::lock_guard<std::mutex> lock(mu_);
    *returned = 0;
    error = ControlLocked(request, returned, shape_fault, &unanswered, &resolved);
    ++call_counts_[request.code];
    if (settings_.record_calls) {
      ControlCall call;
      call.open_id = request.open_id;
      call.code = request.code;
      call.in_size = request.in_size;
      call.out_size = request.out_size;
      call.thread_id = request.thread_id;
      call.error = error;
      if (request.code != rkksp::kReadRequest && request.code != rkksp::kSendReply && request.in) {
        const auto* in = static_cast<const std::uint8_t*>(request.in);
        call.input.assign(in, in + request.in_size);
      }
      calls_.push_back(std::move(call));
    }
  }
  // Waiters are woken without the driver's lock held.
  for (auto& p : unanswered) p->End({Outcome::kUnanswered, 0});
  for (auto& [p, verdict] : resolved) p->End(verdict);
  return error;
}

win::DWORD KernelProtectDriver::ControlLocked(const win::DeviceControlRequest& r, win::DWORD* returned,
                                              const char* shape_fault, std::vector<PendingPtr>* unanswered,
                                              std::vector<std::pair<PendingPtr, Verdict>>* resolved) {
  using namespace rkksp;
  if (!loaded_) return win::ERROR_DEVICE_REMOVED;
  if (auto f = faults_.find(r.code); f != faults_.end()) {
    const win::DWORD error = f->second.error;
    if (f->second.times > 0 && --f->second.times == 0) faults_.erase(f);
    return error;
  }
  CodeLayout layout;
  if (!LayoutOf(r.code, &layout)) {
    ViolationLocked(ProtocolViolation::kUnknownCode, r.code, 0, 0, "unknown control code");
    return win::ERROR_INVALID_FUNCTION;
  }
  const auto* in = static_cast<const std::uint8_t*>(r.in);
  const bool out_ok = layout.out_min == 0 || (r.out && r.out_size >= layout.out_min && r.out_size <= layout.out_max);
  if (!InputFits(layout, in, r.in_size) || !out_ok) {
    ViolationLocked(ProtocolViolation::kBadInputSize, r.code, 0, 0,
                    "input " + std::to_string(r.in_size) + " / output " + std::to_string(r.out_size) +
                        " bytes do not fit the code");
    return win::ERROR_INVALID_PARAMETER;
  }

  win::DWORD produced = 0;
  switch (r.code) {
    case kFirstCall:
      PutU32(r.out, settings_.first_answer);
      produced = 4;
      break;
    case kExchangeVersion:
      client_version_ = LoadU32(in);
      PutU32(r.out, settings_.driver_version);
      produced = 4;
      break;
    case kQueryDriverState:
      PutU32(r.out, settings_.driver_state);
      produced = 4;
      break;
    case kReadDriverData: {
      produced = static_cast<win::DWORD>(std::min<std::size_t>(r.out_size, settings_.driver_data.size()));
      if (produced) std::memcpy(r.out, settings_.driver_data.data(), produced);
      break;
    }
    case kReadDriverData32: {
      std::uint8_t data[kDriverData32Bytes] = {};
      std::memcpy(data, settings_.driver_data.data(), std::min<std::size_t>(32, settings_.driver_data.size()));
      std::memcpy(r.out, data, sizeof(data));
      produced = kDriverData32Bytes;
      break;
    }
    case kWmiAttribution:
      std::memset(r.out, 0, 8);
      produced = 8;
      break;
    case kWorkerStart:
      active_workers_.insert(LoadU32(in));
      break;
    case kWorkerEnd:
      active_workers_.erase(LoadU32(in));
      break;
    case kRegisterSemaphore: {
      win::HANDLE mine = nullptr;
      const win::HANDLE theirs = win::HandleFromValue(LoadU32(in));
      if (!win::DuplicateHandle(win::GetCurrentProcess(), theirs, win::GetCurrentProcess(), &mine, 0,
                                win::FALSE, kDuplicateSameAccess)) {
        return win::ERROR_INVALID_HANDLE;
      }
      if (semaphore_) win::CloseHandle(semaphore_);
      semaphore_ = mine;
      channel_open_ = true;
      break;
    }
    case kReadRequest:
      return ReadRequestLocked(r, returned, resolved);
    case kSendReply:
      return ReplyLocked(r, shape_fault, resolved);
    case kChannelEnd:
      EndChannelLocked(unanswered);
      break;
    default:
      break;  // accepted and recorded
  }
  if (auto s = short_outputs_.find(r.code); s != short_outputs_.end()) produced = std::min(produced, s->second);
  *returned = produced;
  return win::ERROR_SUCCESS;
}

win::DWORD KernelProtectDriver::ReadRequestLocked(const win::DeviceControlRequest& r, win::DWORD* returned,
                                                  std::vector<std::pair<PendingPtr, Verdict>>* resolved) {
  if (queued_.empty()) {
    ViolationLocked(ProtocolViolation::kReadWithoutRequest, r.code, 0, 0, "read with no request queued");
    return win::ERROR_NO_MORE_ITEMS;
  }
  PendingPtr p = std::move(queued_.front());
  queued_.pop_front();
  std::memcpy(r.out, p->request.bytes, rkksp::kRecordSize);
  *returned = rkksp::kRecordSize;
  if (auto s = short_outputs_.find(r.code); s != short_outputs_.end()) *returned = std::min(*returned, s->second);
  const std::uint32_t id1 = p->request.id1();
  if (p->request.wants_reply()) {
    fate_[id1] = kFateAwaiting;
    awaiting_.emplace(RequestKey{id1, p->request.id2()}, std::move(p));
  } else {
    fate_[id1] = kFateNoReply;
    resolved->emplace_back(std::move(p), Verdict{Outcome::kNoReplyWanted, 0});
  }
  return win::ERROR_SUCCESS;
}

win::DWORD KernelProtectDriver::ReplyLocked(const win::DeviceControlRequest& r, const char* shape_fault,
                                            std::vector<std::pair<PendingPtr, Verdict>>* resolved) {
  const auto* reply = static_cast<const std::uint8_t*>(r.in);
  const std::uint32_t id1 = rkksp::LoadU32(reply + rkksp::kReplyOffId1);
  const std::uint32_t id2 = rkksp::LoadU32(reply + rkksp::kReplyOffId2);
  auto it = awaiting_.find({id1, id2});
  if (it == awaiting_.end()) {
    const bool known = id1 != 0 && id1 < fate_.size() && SecondId(id1) == id2;
    if (known && fate_[id1] == kFateAnswered) {
      ViolationLocked(ProtocolViolation::kDuplicateReply, r.code, id1, id2, "second reply to an answered request");
    } else {
      ViolationLocked(ProtocolViolation::kUnknownReply, r.code, id1, id2,
                      known ? "reply to a request that waits for none" : "reply to no request");
    }
    return win::ERROR_INVALID_PARAMETER;
  }
  const RkkspRequest& request = it->second->request;
  const char* wrong = shape_fault;
  if (!wrong && rkksp::LoadU32(reply + rkksp::kReplyOffEcho) != request.echo()) wrong = "echoed word";
  if (!wrong && rkksp::LoadU32(reply + rkksp::kReplyOffThreadId) != request.thread_id()) wrong = "thread id";
  if (wrong) {
    // The request keeps waiting: a well-formed reply may still come.
    ViolationLocked(ProtocolViolation::kMalformedReply, r.code, id1, id2, std::string("wrong ") + wrong);
    return win::ERROR_INVALID_PARAMETER;
  }
  fate_[id1] = kFateAnswered;
  resolved->emplace_back(std::move(it->second),
                         Verdict{Outcome::kAnswered, rkksp::LoadU32(reply + rkksp::kReplyOffVerdict)});
  awaiting_.erase(it);
  return win::ERROR_SUCCESS;
}

void KernelProtectDriver::EndChannelLocked(std::vector<PendingPtr>* unanswered) {
  channel_open_ = false;
  if (semaphore_) win::CloseHandle(semaphore_);
  semaphore_ = nullptr;
  for (auto& p : queued_) {
    fate_[p->request.id1()] = kFateUnanswered;
    unanswered->push_back(std::move(p));
  }
  queued_.clear();
  for (auto& [key, p] : awaiting_) {
    fate_[key.first] = kFateUnanswered;
    unanswered->push_back(std::move(p));
  }
  awaiting_.clear();
}

void KernelProtectDriver::ViolationLocked(ProtocolViolation::Kind kind, std::uint32_t code, std::uint32_t id1,
                                          std::uint32_t id2, std::string detail) {
  violations_.push_back({kind, code, id1, id2, std::move(detail)});
}

std::vector<ControlCall> KernelProtectDriver::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<ControlCall> KernelProtectDriver::CallsOf(std::uint32_t code) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ControlCall> out;
  for (const auto& c : calls_) {
    if (c.code == code) out.push_back(c);
  }
  return out;
}

std::size_t KernelProtectDriver::CountOf(std::uint32_t code) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = call_counts_.find(code);
  return it == call_counts_.end() ? 0 : it->second;
}

std::vector<DeviceOpen> KernelProtectDriver::Opens() const {
  std::lock_guard<std::mutex> lock(mu_);
  return opens_;
}

std::vector<ProtocolViolation> KernelProtectDriver::Violations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return violations_;
}

std::size_t KernelProtectDriver::ViolationCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return violations_.size();
}

bool KernelProtectDriver::loaded() const {
  std::lock_guard<std::mutex> lock(mu_);
  return loaded_;
}

bool KernelProtectDriver::channel_open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return channel_open_;
}

std::size_t KernelProtectDriver::QueuedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queued_.size();
}

std::size_t KernelProtectDriver::AwaitingCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return awaiting_.size();
}

std::set<std::uint32_t> KernelProtectDriver::ActiveWorkers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return active_workers_;
}

std::uint32_t KernelProtectDriver::client_version() const {
  std::lock_guard<std::mutex> lock(mu_);
  return client_version_;
}

}  // namespace simkernel
