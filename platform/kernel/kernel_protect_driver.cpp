/*
 * Simulates the driver end of a control-code protocol. Install registers the driver image, Load
 * creates the control device, and calls on that device reach Control. Submit queues a request and
 * releases the semaphore the client registered; the client reads the request with kReadRequest and
 * answers with kSendReply, which completes the VerdictFuture. mu_ guards the settings, armed
 * faults and records, while road_mu_ guards the queue, the awaiting map, the semaphore and the
 * fates; where both are held, mu_ is taken first. Waiters on queued requests are completed after
 * the locks are dropped, and calls that break the protocol are kept as violations.
 */
#include "platform/kernel/kernel_protect_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "drivers/kernel_protect_ioctl.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/os_version.h"
#include "platform/win/spin_wait.h"
#include "platform/win/sync_objects.h"

namespace simkernel {

// The control device: forwards to its driver, which may have gone (the device object can outlive
// it in an open handle).
class KernelProtectDevice final : public win::Device {
 public:
  explicit KernelProtectDevice(std::weak_ptr<KernelProtectDriver> driver) : driver_(std::move(driver)) {}

  win::DWORD Open(std::uint64_t open_id, win::DWORD access, win::DWORD share) override {
    // The locked pointer holds the driver for the length of the call, so it cannot be destroyed
    // halfway through.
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
  // The driver owns this device through device_, so an owning pointer back would form a cycle and
  // neither would be freed.
  std::weak_ptr<KernelProtectDriver> driver_;
};

namespace {

// With this option DuplicateHandle ignores its access argument, which is why the call below passes
// 0 there.
constexpr win::DWORD kDuplicateSameAccess = 2;

// What became of a request (KernelProtectDriver::fate_).
enum Fate : std::uint8_t { kFateQueued, kFateAwaiting, kFateAnswered, kFateNoReply, kFateUnanswered };

// The second id of a request, derived from the first so that a reply naming a known first id
// with a wrong second one is told apart.
std::uint32_t SecondId(std::uint32_t id1) { return (id1 * 0x9E3779B1u) ^ 0x5A5A5A5Au; }

// `units` UTF-16LE units at `in`, up to the first NUL.
std::u16string TextOf(const std::uint8_t* in, std::size_t units) {
  std::u16string out;
  for (std::size_t i = 0; i < units; ++i) {
    // Low byte first: the bytes 41 00 give 0x0041. Without a NUL, all `units` units are taken, so
    // the caller must have checked that many are there.
    const char16_t c = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

// Reads at fixed offsets without checking a length; ControlLocked gets here after InputFits has
// matched the size to kSelfProtectItemBytes. Each path takes 520 bytes, so the first covers 16 to
// 535 and the second 544 to 1063. The first eight bytes and the four after each path are not read.
SelfProtectRecord DecodeSelfProtect(const std::uint8_t* in) {
  constexpr std::size_t kPathUnits = 260;
  SelfProtectRecord r;
  r.kind = rkksp::LoadU32(in + 8);
  r.cur_length = rkksp::LoadU32(in + 12);
  r.cur = TextOf(in + 16, kPathUnits);
  r.tar_length = rkksp::LoadU32(in + 540);
  r.tar = TextOf(in + 544, kPathUnits);
  r.desired_access = rkksp::LoadU32(in + 1068);
  return r;
}

// How a code's input is laid out.
enum class In { kNone, kFixed, kPath, kPathOrBuffer, kPathBuffer, kPathPair, kRegistryRule, kAny, kBareText };

// in_size is compared for kFixed, kPathPair and kRegistryRule; the other kinds judge the size by
// their own rule. out_max counts when out_min is not zero, so a code without output accepts
// whatever output buffer comes with it.
struct CodeLayout {
  In in;
  std::uint32_t in_size;  // kFixed
  std::uint32_t out_min;  // 0: no output expected
  std::uint32_t out_max;
};

// Returns false for an unknown code and leaves *layout untouched, so the result must be checked
// unless the code is known to be listed. A new code needs an entry here before ControlLocked will
// reach its case.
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
    // Four bytes in, and an output buffer of at least four with no upper bound; the answer still
    // fills just the first four.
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
    // Here the input need only be non-empty. The table, the rules and the white list are checked
    // by their own readers in ControlLocked, while kSendBlock839 is accepted as it comes.
    case kSetFilePrivilegeTable: case kSendBlock839: case kAddMonitorRules: case kAddWhiteList:
      *layout = {In::kAny, 0, 0, 0};
      return true;
    case kMessengerAccountFolder: case kSyncObjectName:
      *layout = {In::kBareText, 0, 0, 0};
      return true;
    case kQueryDriverState:
      *layout = {In::kNone, 0, 4, 0xFFFFFFFFu};
      return true;
    // One byte of room is enough, but ControlLocked turns away an output of exactly
    // kDriverData32Bytes for this code.
    case kReadDriverData:
      *layout = {In::kNone, 0, 1, 0xFFFFFFFFu};
      return true;
    case kReadDriverData32:
      *layout = {In::kNone, 0, kDriverData32Bytes, kDriverData32Bytes};
      return true;
    // The input must be a whole record too, although ReadRequest does not look at its contents.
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
  // Four bytes is one character and its NUL, so an empty path is refused. "C:" has to arrive as 6
  // bytes, three units with the NUL in the last; the same text in 8 bytes with two NULs fails in
  // the loop.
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
  // The scan ran to the end of the buffer without meeting a NUL.
  if (i == rkksp::kPathBufferUnits) return false;
  if (!zero_tail) return true;
  for (; i < rkksp::kPathBufferUnits; ++i) {
    if (Unit(p, i) != 0) return false;
  }
  return true;
}

// Decides from size and content whether an input may be parsed; the cases in ControlLocked read at
// their offsets relying on this. Path and text kinds also refuse a null pointer.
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
      // Two forms are allowed: a full-size buffer whose text may end early, or a path of exact
      // length. An input of kPathBufferBytes with a NUL in the middle passes by the first form,
      // while at another size it would fail.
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
      // The length comes from the size alone, so a NUL is an error even at the end: "ab" is 4
      // bytes, and 6 bytes with a closing NUL are refused.
      if (!in || size < 2 || size % 2 != 0) return false;
      for (std::size_t i = 0; i < size / 2; ++i) {
        if (Unit(in, i) == 0) return false;
      }
      return true;
  }
  return false;
}

void PutU32(void* out, std::uint32_t v) { rkksp::StoreU32(static_cast<std::uint8_t*>(out), v); }

// Compared against a reply's tail in one memcmp, which runs many bytes a step.
constexpr std::uint8_t kZeros[rkksp::kRecordSize] = {};

// What is wrong with a reply's own fields, those that do not depend on its request (null when
// nothing): checked before the driver's lock is taken.
const char* ReplyShapeFault(const std::uint8_t* reply) {
  // The first mismatch is the one named. Reply puts "wrong " before the name to make the
  // violation's detail. The caller must have checked that a whole record is there.
  if (rkksp::LoadU32(reply + rkksp::kReplyOffLength) != rkksp::kRecordSize) return "length word";
  if (std::memcmp(reply + rkksp::kReplyOffTag, rkksp::kReplyTag, rkksp::kReplyTagBytes) != 0) return "tag";
  if (rkksp::LoadU32(reply + rkksp::kReplyOffZero) != 0) return "word after the verdict";
  if (std::memcmp(reply + rkksp::kReplyOffTail, kZeros, rkksp::kRecordSize - rkksp::kReplyOffTail) != 0) {
    return "bytes after the verdict";
  }
  return nullptr;
}

// Spare map nodes kept for reuse by the road (each holds one request key and pointer).
constexpr std::size_t kMaxSpareNodes = 256;

std::string SizeDetail(const win::DeviceControlRequest& r) {
  return "input " + std::to_string(r.in_size) + " / output " + std::to_string(r.out_size) + " bytes do not fit the code";
}

// These two codes carry the request traffic. They have their own counters, may skip mu_ in
// Control, and their input bytes are not kept in the call records.
bool IsRoadCode(std::uint32_t code) { return code == rkksp::kReadRequest || code == rkksp::kSendReply; }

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
  // The extra unit is the closing NUL, already zero from the resize: "ab" becomes the six bytes 61
  // 00 62 00 00 00. An empty text still takes two bytes.
  f.value.resize((text.size() + 1) * 2, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    f.value[2 * i] = static_cast<std::uint8_t>(text[i]);
    f.value[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return f;
}

// Blocks with no time limit until the request is ended. Each path that drops a request must
// therefore end it, and ~Pending does so for one that nobody ended.
Verdict VerdictFuture::get() const {
  using State = VerdictFuture::State;
  std::atomic<std::uint32_t>& word = state_->ready;
  // Polled as the machine's own waits poll before they sleep: a reply on its way is caught
  // without a wake-up on either side.
  win::spin_wait::SpinUntil(win::spin_wait::Clock::time_point::max(),
                            [&] { return word.load(std::memory_order_acquire) == State::kReady; });
  std::uint32_t seen = word.load(std::memory_order_acquire);
  // The word goes from kOpen to kReady, or by way of kSleeper when a waiter is about to park. The
  // spin above may stop without success, so this loop is what guarantees the result is there.
  while (seen != State::kReady) {
    // Marked first, so that the end knows to wake a sleeper.
    if (seen == State::kOpen && !word.compare_exchange_weak(seen, State::kSleeper, std::memory_order_acquire)) {
      // A failed exchange has loaded the current value into `seen`, and a weak one may fail for no
      // reason. Looking again covers both, including a verdict that arrived in between.
      continue;
    }
    win::spin_wait::Park(word, State::kSleeper, win::spin_wait::Clock::time_point::max());
    // A wake by itself is no proof of a result, so the word decides whether to return or to park
    // again.
    seen = word.load(std::memory_order_acquire);
  }
  // The acquire load that saw kReady pairs with the exchange in Finish, so the verdict written
  // before it is visible here.
  return state_->value;
}

void KernelProtectDriver::Pending::End(const Verdict& v) {
  // The first end wins, and later ones return without touching the verdict. A reply, a channel end
  // and the destructor can thus all call this for one request.
  if (ended.exchange(true, std::memory_order_acq_rel)) return;
  VerdictFuture::Finish(*state, v);
}

void VerdictFuture::Finish(State& state, const Verdict& v) {
  // Must come before the exchange, which publishes it: a waiter that sees kReady reads the value
  // at once.
  state.value = v;
  // The state is shared with the future, so it outlives the wake.
  if (state.ready.exchange(State::kReady, std::memory_order_acq_rel) == State::kSleeper) {
    win::spin_wait::Unpark(&state.ready, true);
  }
}

// Last resort for a request dropped without a verdict, so that its waiter does not block forever.
// After an earlier End this does nothing.
KernelProtectDriver::Pending::~Pending() { End({Outcome::kUnanswered, 0}); }

// Called with road_mu_ held. The table grows by whole zeroed chunks, so earlier entries stay where
// they are; an id equal to kChunk lands in slot 0 of the second chunk.
void KernelProtectDriver::FateTable::Set(std::uint32_t id, std::uint8_t fate) {
  const std::size_t chunk = id / kChunk;
  while (chunks_.size() <= chunk) chunks_.push_back(std::make_unique<std::uint8_t[]>(kChunk));
  chunks_[chunk][id % kChunk] = fate;
}

std::shared_ptr<KernelProtectDriver> KernelProtectDriver::Install(win::Machine& m, const DriverSettings& settings) {
  // Has to be owned by a shared_ptr, since Load takes weak_from_this to give to the device.
  auto driver = std::make_shared<KernelProtectDriver>(settings);
  win::Devices(m).RegisterDriverImage(kImageName, driver);
  return driver;
}

KernelProtectDriver::KernelProtectDriver(const DriverSettings& settings) : settings_(settings) {
  // Reserved at once, so that keeping a node never allocates under the road lock.
  spare_nodes_.reserve(kMaxSpareNodes);
  // No other thread knows the object yet; the lock keeps to the rule that UpdateLaneLocked runs
  // under mu_.
  std::lock_guard<std::mutex> lock(mu_);
  UpdateLaneLocked();
}

// Nothing of the machine is touched here: the driver may go with its machine, when none is
// current. Requests still pending end as unanswered for whoever waits on them.
KernelProtectDriver::~KernelProtectDriver() = default;

win::DWORD KernelProtectDriver::Load(const std::u16string&) {
  std::shared_ptr<KernelProtectDevice> device;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A refusal is tested first, so it also hides the "already running" answer.
    if (refuse_load_ != 0) return refuse_load_;
    if (loaded_) return win::ERROR_SERVICE_ALREADY_RUNNING;
    device = std::make_shared<KernelProtectDevice>(weak_from_this());
  }
  // Done without mu_ held. If the name is taken, neither device_ nor loaded_ has changed. Between
  // this and the lines below the device exists while loaded_ is false, and an open then gets
  // ERROR_DEVICE_REMOVED.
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
    // Unloading a driver that is not loaded counts as success.
    if (!loaded_) return win::ERROR_SUCCESS;
    // Cleared before the channel is ended. Submit tests it under road_mu_, so a request is either
    // queued in time for EndChannelLocked to collect it or refused. Handles still open get
    // ERROR_DEVICE_REMOVED from here on.
    loaded_ = false;
    device_.reset();
    std::lock_guard<win::spin_wait::SpinMutex> road(road_mu_);
    EndChannelLocked(&unanswered);
  }
  win::Devices().DeleteDevice(rkksp::kDeviceName);
  // Ended after both locks are released, so a woken waiter can call the driver straight away.
  for (auto& p : unanswered) p->End({Outcome::kUnanswered, 0});
  return win::ERROR_SUCCESS;
}

// Must run under mu_ after each change to settings_, faults_ or short_outputs_. If it were
// skipped, reads and replies would keep using the lane that looks at none of them. The load and
// unload refusals have no part in it, as control calls do not consult them.
void KernelProtectDriver::UpdateLaneLocked() {
  slow_lane_.store(settings_.record_calls || !faults_.empty() || !short_outputs_.empty(), std::memory_order_release);
}

// Replaces a fault already armed for the code. With `times` 2, the next two calls fail and the
// third goes through; with 0 or less, the fault stays until ClearFaults.
void KernelProtectDriver::FailCode(std::uint32_t code, win::DWORD error, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_[code] = {error, times};
  UpdateLaneLocked();
}

// Caps the byte count reported, not the bytes written: with a cap of 4, a kWmiAttribution call
// still fills 8 bytes but reports 4.
void KernelProtectDriver::ShortOutput(std::uint32_t code, win::DWORD bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  short_outputs_[code] = bytes;
  UpdateLaneLocked();
}

// Zero lifts the refusal again.
void KernelProtectDriver::RefuseLoad(win::DWORD error) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_load_ = error;
}

void KernelProtectDriver::RefuseUnload(win::DWORD error) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_unload_ = error;
}

// Drops what was armed and leaves the recorded calls, opens and violations as they are.
void KernelProtectDriver::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
  short_outputs_.clear();
  refuse_load_ = 0;
  refuse_unload_ = 0;
  UpdateLaneLocked();
}

void KernelProtectDriver::set_settings(const DriverSettings& settings) {
  std::lock_guard<std::mutex> lock(mu_);
  settings_ = settings;
  UpdateLaneLocked();
}

DriverSettings KernelProtectDriver::settings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return settings_;
}

// The returned future is complete at once when the fields do not fit or no channel is open.
// Otherwise it completes when the request is read (no reply wanted), answered, taken back, or
// dropped with the channel.
VerdictFuture KernelProtectDriver::Submit(std::uint32_t kind, std::uint32_t operation,
                                          const std::vector<RequestField>& fields, bool wants_reply,
                                          std::uint32_t thread_id, std::uint32_t echo) {
  auto pending = std::make_shared<Pending>();
  VerdictFuture future(pending->state);
  // 64-bit sum: no count of fields can wrap it below the capacity.
  std::uint64_t list_bytes = 0;
  // Each field costs an 8-byte header and its value, so a U32 field takes 12 bytes and the text
  // "ab" takes 14.
  for (const RequestField& f : fields) list_bytes += 8 + static_cast<std::uint64_t>(f.value.size());
  // The request is checked and written before the lock is taken; only its ids need the
  // driver's count.
  if (list_bytes > rkksp::kListCapacity) {
    pending->End({Outcome::kNotDelivered, 0});
    return future;
  }
  pending->list.reserve(static_cast<std::size_t>(list_bytes));
  for (const RequestField& f : fields) {
    std::uint8_t header[8];
    rkksp::StoreU32(header, f.type);
    rkksp::StoreU32(header + 4, static_cast<std::uint32_t>(f.value.size()));
    // Type, then value length, then the value with no padding; the reader finds the next field by
    // adding the length.
    pending->list.insert(pending->list.end(), header, header + 8);
    pending->list.insert(pending->list.end(), f.value.begin(), f.value.end());
  }
  RkkspRequestHeader& header = pending->header;
  header.kind = kind;
  header.operation = operation;
  // The echo and the thread id must both come back in the reply, and Reply compares them with this
  // header.
  header.echo = echo;
  header.thread_id = thread_id;
  header.wants_reply = wants_reply ? 1 : 0;
  win::HANDLE semaphore = nullptr;
  {
    std::lock_guard<win::spin_wait::SpinMutex> lock(road_mu_);
    // Tested under the same lock that queues the request, so the channel cannot end between the
    // test and the push.
    if (!loaded_.load(std::memory_order_acquire) || !channel_open_) {
      pending->End({Outcome::kNoChannel, 0});
      return future;
    }
    // Taken under the lock, so ids rise in queue order. A request refused above uses none.
    const std::uint32_t id1 = ++next_id_;
    header.id1 = id1;
    header.id2 = SecondId(id1);
    fate_.Set(id1, kFateQueued);
    queued_.push_back(pending);
    semaphore = semaphore_;
  }
  // Released outside the lock: the engine's event thread wakes on it and reads at once.
  if (!win::ReleaseSemaphore(semaphore, 1, nullptr)) {
    // The count and the queue must stay equal: this request is taken back, unless the channel
    // ended meanwhile and took it already.
    bool taken_back = false;
    {
      std::lock_guard<win::spin_wait::SpinMutex> lock(road_mu_);
      // Searched from the back, where a request that was just queued is most likely to be.
      for (auto it = queued_.rbegin(); it != queued_.rend(); ++it) {
        if (*it != pending) continue;
        // A reverse iterator's base() lies one element past what it points at, so the step forward
        // first makes base() name this very request.
        queued_.erase(std::next(it).base());
        fate_.Set(header.id1, kFateUnanswered);
        taken_back = true;
        break;
      }
    }
    // If it was no longer queued, a reader or a channel end has it and that side completes it; a
    // verdict from here could come first and be wrong.
    if (taken_back) pending->End({Outcome::kNotDelivered, 0});
  }
  return future;
}

// Access and share mode are recorded but not enforced, so several opens can coexist.
win::DWORD KernelProtectDriver::OpenDevice(std::uint64_t open_id, win::DWORD access, win::DWORD share) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!loaded_) return win::ERROR_DEVICE_REMOVED;
  opens_.push_back({open_id, access, share});
  return win::ERROR_SUCCESS;
}

// Closing a handle changes nothing: the channel stays open until kChannelEnd or Unload, and the
// open stays in Opens().
void KernelProtectDriver::CloseDevice(std::uint64_t) {}

// Null means the code is counted in call_counts_ under mu_.
std::atomic<std::size_t>* KernelProtectDriver::HotCount(std::uint32_t code) {
  if (code == rkksp::kReadRequest) return &read_count_;
  if (code == rkksp::kSendReply) return &reply_count_;
  return nullptr;
}

// Reads and replies take the short lane, which avoids mu_, while nothing is armed and calls are
// not recorded. Everything else goes through ControlLocked under mu_. Both lanes must give the
// same answers, so a change to one lane's checks belongs in the other as well.
win::DWORD KernelProtectDriver::Control(const win::DeviceControlRequest& request, win::DWORD* returned) {
  *returned = 0;
  const char* shape_fault = nullptr;
  // The size and pointer are tested first because ReplyShapeFault reads the whole record. The
  // fault is passed on rather than returned here, as Reply reports unknown ids ahead of it.
  if (request.code == rkksp::kSendReply && request.in && request.in_size == rkksp::kRecordSize) {
    shape_fault = ReplyShapeFault(static_cast<const std::uint8_t*>(request.in));
  }
  if (IsRoadCode(request.code) && !slow_lane_.load(std::memory_order_acquire)) {
    // The road's own lane: nothing armed that the configuration lock would have to see.
    HotCount(request.code)->fetch_add(1, std::memory_order_relaxed);
    CodeLayout layout;
    // The result can be ignored: IsRoadCode lets in just two codes, and LayoutOf lists both.
    LayoutOf(request.code, &layout);
    const bool out_ok = layout.out_min == 0 || (request.out && request.out_size >= layout.out_min &&
                                                request.out_size <= layout.out_max);
    RoadResult road;
    if (!loaded_.load(std::memory_order_acquire)) {
      road.error = win::ERROR_DEVICE_REMOVED;
    } else if (!InputFits(layout, static_cast<const std::uint8_t*>(request.in), request.in_size) || !out_ok) {
      Violation(ProtocolViolation::kBadInputSize, request.code, 0, 0, SizeDetail(request));
      road.error = win::ERROR_INVALID_PARAMETER;
    } else if (request.code == rkksp::kReadRequest) {
      // The full record size is passed because an armed short output would have sent the call to
      // the slow lane.
      road = ReadRequest(request, rkksp::kRecordSize, returned);
    } else {
      road = Reply(request, shape_fault);
    }
    // ReadRequest and Reply have released road_mu_ by now, so the waiter is not woken into a held
    // lock.
    if (road.ended) road.ended->End(road.verdict);
    return road.error;
  }

  std::vector<PendingPtr> unanswered;
  RoadResult road;
  win::DWORD error;
  {
    std::lock_guard<std::mutex> lock(mu_);
    error = ControlLocked(request, returned, shape_fault, &unanswered, &road);
    // The same atomics as in the short lane, so CountOf is right whichever lane a call took.
    // Failed calls count too.
    if (std::atomic<std::size_t>* hot = HotCount(request.code)) hot->fetch_add(1, std::memory_order_relaxed);
    else ++call_counts_[request.code];
    if (settings_.record_calls) {
      ControlCall call;
      call.open_id = request.open_id;
      call.code = request.code;
      call.in_size = request.in_size;
      call.out_size = request.out_size;
      call.thread_id = request.thread_id;
      call.error = error;
      // The input is copied because it belongs to the caller and need not outlast the call.
      if (!IsRoadCode(request.code) && request.in) {
        const auto* in = static_cast<const std::uint8_t*>(request.in);
        call.input.assign(in, in + request.in_size);
      }
      calls_.push_back(std::move(call));
    }
  }
  // Waiters are woken without the driver's locks held.
  for (auto& p : unanswered) p->End({Outcome::kUnanswered, 0});
  if (road.ended) road.ended->End(road.verdict);
  return error;
}

// Runs with mu_ held. Requests to be completed are handed back through `unanswered` and `road`,
// and Control ends them once the lock is gone.
win::DWORD KernelProtectDriver::ControlLocked(const win::DeviceControlRequest& r, win::DWORD* returned,
                                              const char* shape_fault, std::vector<PendingPtr>* unanswered,
                                              RoadResult* road) {
  using namespace rkksp;
  if (!loaded_) return win::ERROR_DEVICE_REMOVED;
  // An armed fault goes ahead of the layout checks, so even a malformed call gets the armed error
  // and leaves no violation.
  if (auto f = faults_.find(r.code); f != faults_.end()) {
    // Copied out because the erase below destroys the entry.
    const win::DWORD error = f->second.error;
    if (f->second.times > 0 && --f->second.times == 0) {
      faults_.erase(f);
      UpdateLaneLocked();
    }
    return error;
  }
  CodeLayout layout;
  if (!LayoutOf(r.code, &layout)) {
    Violation(ProtocolViolation::kUnknownCode, r.code, 0, 0, "unknown control code");
    return win::ERROR_INVALID_FUNCTION;
  }
  const auto* in = static_cast<const std::uint8_t*>(r.in);
  // A 32-byte read belongs to its own code; the general read takes any other size.
  const bool out_ok = (layout.out_min == 0 || (r.out && r.out_size >= layout.out_min && r.out_size <= layout.out_max)) &&
                      !(r.code == kReadDriverData && r.out_size == kDriverData32Bytes);
  if (!InputFits(layout, in, r.in_size) || !out_ok) {
    Violation(ProtocolViolation::kBadInputSize, r.code, 0, 0, SizeDetail(r));
    return win::ERROR_INVALID_PARAMETER;
  }
  const auto short_output = short_outputs_.find(r.code);
  // The largest value means no cap, so the min at the end leaves the count alone.
  const win::DWORD most = short_output == short_outputs_.end() ? 0xFFFFFFFFu : short_output->second;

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
      // Copies what both sides can hold: 10 bytes of data and a 64-byte buffer report 10. With no
      // data the call succeeds with a count of 0.
      produced = static_cast<win::DWORD>(std::min<std::size_t>(r.out_size, settings_.driver_data.size()));
      if (produced) std::memcpy(r.out, settings_.driver_data.data(), produced);
      break;
    }
    case kReadDriverData32: {
      // Zeroed so that short data is padded: 5 bytes set give 5 bytes, then zeros, and the full
      // size is still reported.
      std::uint8_t data[kDriverData32Bytes] = {};
      // No data set: an empty vector's storage may be null, which memcpy must never be given.
      const std::size_t have = std::min<std::size_t>(kDriverData32Bytes, settings_.driver_data.size());
      if (have) std::memcpy(data, settings_.driver_data.data(), have);
      std::memcpy(r.out, data, sizeof(data));
      produced = kDriverData32Bytes;
      break;
    }
    case kWmiAttribution: {
      const auto client = settings_.wmi_clients.find(LoadU32(in));
      // Cleared first, so an unknown client gets eight zero bytes rather than an error, and the
      // last four are zero in either case.
      std::memset(r.out, 0, 8);
      if (client != settings_.wmi_clients.end()) PutU32(r.out, client->second);
      produced = 8;
      break;
    }
    case kWorkerStart:
      // A set, so a repeated start for one id counts once and a single end removes it; an end for
      // an unknown id does nothing.
      active_workers_.insert(LoadU32(in));
      break;
    case kWorkerEnd:
      active_workers_.erase(LoadU32(in));
      break;
    case kRegisterSemaphore: {
      win::HANDLE mine = nullptr;
      const win::HANDLE theirs = win::HandleFromValue(LoadU32(in));
      // The driver keeps its own handle, so the client may close the one it sent. Duplicating
      // before anything is changed leaves the present channel as it was if this fails.
      if (!win::DuplicateHandle(win::GetCurrentProcess(), theirs, win::GetCurrentProcess(), &mine, 0,
                                win::FALSE, kDuplicateSameAccess)) {
        return win::ERROR_INVALID_HANDLE;
      }
      std::lock_guard<win::spin_wait::SpinMutex> lock(road_mu_);
      // A repeated registration would otherwise leak the earlier duplicate.
      if (semaphore_) win::CloseHandle(semaphore_);
      semaphore_ = mine;
      channel_open_ = true;
      break;
    }
    case kReadRequest:
      *road = ReadRequest(r, std::min<win::DWORD>(most, rkksp::kRecordSize), returned);
      return road->error;
    case kSendReply:
      *road = Reply(r, shape_fault);
      return road->error;
    case kChannelEnd: {
      std::lock_guard<win::spin_wait::SpinMutex> lock(road_mu_);
      EndChannelLocked(unanswered);
      break;
    }
    case kAddMonitorRules: case kAddWhiteList: {
      // Read back as the driver would: a packet it cannot read is refused.
      PushedPacket packet;
      std::string why;
      // The reader's reason becomes the detail of the violation, and a refused packet leaves
      // pushes_ unchanged.
      if (!ReadPushedPacket(in, r.in_size, &packet, &why)) {
        Violation(ProtocolViolation::kMalformedPush, r.code, 0, 0, why);
        return win::ERROR_INVALID_PARAMETER;
      }
      if (r.code == kAddMonitorRules) pushes_.AddRulePacket(packet);
      else pushes_.AddWhiteList(packet);
      break;
    }
    case kSetFilePrivilegeTable: {
      PushedPrivilegeTable table;
      std::string why;
      if (!ReadPrivilegeTable(in, r.in_size, &table, &why)) {
        Violation(ProtocolViolation::kMalformedPush, r.code, 0, 0, why);
        return win::ERROR_INVALID_PARAMETER;
      }
      pushes_.AddPrivilegeTable(table);
      break;
    }
    case kAddFileMonitorItem: {
      PushedFileMonitorItem item;
      std::string why;
      if (!ReadFileMonitorItem(in, r.in_size, &item, &why)) {
        Violation(ProtocolViolation::kMalformedPush, r.code, 0, 0, why);
        return win::ERROR_INVALID_PARAMETER;
      }
      pushes_.AddFileMonitorItem(item);
      break;
    }
    case kAddRegistryRule: {
      PushedRegistryRule rule;
      std::string why;
      if (!ReadRegistryRuleRecord(in, r.in_size, &rule, &why)) {
        Violation(ProtocolViolation::kMalformedPush, r.code, 0, 0, why);
        return win::ERROR_INVALID_PARAMETER;
      }
      pushes_.AddRegistryRule(rule);
      break;
    }
    case kWebFirewallDataFile:
      // One file at a time: a later push replaces it, whereas the exclusions, object names and
      // folders below pile up in order, duplicates included.
      pushed_.web_firewall_data_file = TextOf(in, r.in_size / 2);
      break;
    case kWebFirewallExclusion:
      pushed_.web_firewall_exclusions.push_back(TextOf(in, r.in_size / 2));
      break;
    case kSyncObjectName:
      // Bare text holds no NUL, as InputFits has checked, so the whole input becomes the name.
      pushed_.sync_object_names.push_back(TextOf(in, r.in_size / 2));
      break;
    case kMessengerAccountFolder:
      pushed_.messenger_account_folders.push_back(TextOf(in, r.in_size / 2));
      break;
    case kSelfProtectItem:
      pushed_.self_protect_items.push_back(DecodeSelfProtect(in));
      break;
    default:
      break;  // accepted and recorded
  }
  *returned = std::min(produced, most);
  return win::ERROR_SUCCESS;
}

// Takes the oldest queued request, and either moves it to awaiting_ or, if it wants no reply,
// hands it back to be ended by the caller. max_returned limits the reported count; the whole
// record is copied regardless.
KernelProtectDriver::RoadResult KernelProtectDriver::ReadRequest(const win::DeviceControlRequest& r,
                                                                 win::DWORD max_returned, win::DWORD* returned) {
  RoadResult result;
  PendingPtr p;
  {
    std::lock_guard<win::spin_wait::SpinMutex> lock(road_mu_);
    if (!queued_.empty()) {
      p = std::move(queued_.front());
      queued_.pop_front();
      const std::uint32_t id1 = p->header.id1;
      if (p->header.wants_reply) {
        // The fate changes under the same lock as the queue and the map, so Reply cannot see one
        // without the other.
        fate_.Set(id1, kFateAwaiting);
        if (spare_nodes_.empty()) {
          awaiting_.emplace(RequestKey{id1, p->header.id2}, p);
        } else {
          // Reusing a node extracted by an earlier Reply spares an allocation while the spin lock
          // is held.
          auto node = std::move(spare_nodes_.back());
          spare_nodes_.pop_back();
          // A node outside its map allows its key to be changed, so it can be re-keyed before it
          // is inserted.
          node.key() = RequestKey{id1, p->header.id2};
          // Copied, not moved: `p` is still needed for the encoding after the lock is released.
          node.mapped() = p;
          awaiting_.insert(std::move(node));
        }
      } else {
        fate_.Set(id1, kFateNoReply);
      }
    }
  }
  if (!p) {
    Violation(ProtocolViolation::kReadWithoutRequest, r.code, 0, 0, "read with no request queued");
    result.error = win::ERROR_NO_MORE_ITEMS;
    return result;
  }
  // Laid out on the reader's thread, without the lock: the request no longer changes, and the
  // reference keeps it while a concurrent end of the channel drops it from the road.
  RkkspRequest request;
  EncodeRkkspRequest(p->header, p->list.data(), p->list.size(), &request);
  std::memcpy(r.out, request.bytes, rkksp::kRecordSize);
  *returned = std::min<win::DWORD>(rkksp::kRecordSize, max_returned);
  if (!p->header.wants_reply) {
    // Being read is all such a request waits for, so it is complete now.
    result.ended = std::move(p);
    result.verdict = Verdict{Outcome::kNoReplyWanted, 0};
  }
  return result;
}

// Matches a reply to its waiting request and checks it against what was sent. Just a fully correct
// reply takes the request out of awaiting_; the rest record a violation and return
// ERROR_INVALID_PARAMETER.
KernelProtectDriver::RoadResult KernelProtectDriver::Reply(const win::DeviceControlRequest& r,
                                                           const char* shape_fault) {
  RoadResult result;
  const auto* reply = static_cast<const std::uint8_t*>(r.in);
  const std::uint32_t id1 = rkksp::LoadU32(reply + rkksp::kReplyOffId1);
  const std::uint32_t id2 = rkksp::LoadU32(reply + rkksp::kReplyOffId2);
  ProtocolViolation::Kind violation = ProtocolViolation::kMalformedReply;
  std::string detail;
  {
    std::lock_guard<win::spin_wait::SpinMutex> lock(road_mu_);
    // Looked up by both ids, so a right first id with a wrong second one finds nothing.
    auto it = awaiting_.find({id1, id2});
    if (it == awaiting_.end()) {
      // Tests that the id was really issued, and guards the Get below from an id past the table.
      // With next_id_ at 5, id 6 is unknown, and so is id 3 when its second id does not match
      // SecondId(3).
      const bool known = id1 != 0 && id1 <= next_id_ && SecondId(id1) == id2;
      if (known && fate_.Get(id1) == kFateAnswered) {
        violation = ProtocolViolation::kDuplicateReply;
        detail = "second reply to an answered request";
      } else {
        violation = ProtocolViolation::kUnknownReply;
        // Known but not waiting covers a request still queued, one that wanted no reply, and one
        // dropped with its channel.
        detail = known ? "reply to a request that waits for none" : "reply to no request";
      }
    } else {
      const RkkspRequestHeader& request = it->second->header;
      // The reply's own shape comes first, then the echo, then the thread id; the first mismatch
      // gives the detail.
      const char* wrong = shape_fault;
      if (!wrong && rkksp::LoadU32(reply + rkksp::kReplyOffEcho) != request.echo) wrong = "echoed word";
      if (!wrong && rkksp::LoadU32(reply + rkksp::kReplyOffThreadId) != request.thread_id) wrong = "thread id";
      if (wrong) {
        // The request keeps waiting: a well-formed reply may still come.
        detail = std::string("wrong ") + wrong;
      } else {
        fate_.Set(id1, kFateAnswered);
        // Extracting keeps the map node alive for reuse, where an erase would free it.
        auto node = awaiting_.extract(it);
        // Moved out, so a spare node holds a null pointer and does not prolong the request's life.
        result.ended = std::move(node.mapped());
        result.verdict = Verdict{Outcome::kAnswered, rkksp::LoadU32(reply + rkksp::kReplyOffVerdict)};
        // Kept for the next request that awaits a reply (up to a bound; the rest are freed).
        if (spare_nodes_.size() < kMaxSpareNodes) spare_nodes_.push_back(std::move(node));
        return result;
      }
    }
  }
  // Recorded after road_mu_ is released, since Violation takes a lock of its own.
  Violation(violation, r.code, id1, id2, std::move(detail));
  result.error = win::ERROR_INVALID_PARAMETER;
  return result;
}

// The caller holds road_mu_ and must end the collected requests after releasing it. A second call
// finds no semaphore and empty containers, and so does nothing more.
void KernelProtectDriver::EndChannelLocked(std::vector<PendingPtr>* unanswered) {
  channel_open_ = false;
  if (semaphore_) win::CloseHandle(semaphore_);
  semaphore_ = nullptr;
  for (auto& p : queued_) {
    fate_.Set(p->header.id1, kFateUnanswered);
    // Moving leaves null pointers in the queue, hence the clear right after the loop; the awaiting
    // map is treated the same way.
    unanswered->push_back(std::move(p));
  }
  queued_.clear();
  for (auto& [key, p] : awaiting_) {
    fate_.Set(key.first, kFateUnanswered);
    unanswered->push_back(std::move(p));
  }
  awaiting_.clear();
}

// Has its own mutex because it is called both with mu_ held, from ControlLocked, and without it,
// from the short lane.
void KernelProtectDriver::Violation(ProtocolViolation::Kind kind, std::uint32_t code, std::uint32_t id1,
                                    std::uint32_t id2, std::string detail) {
  std::lock_guard<std::mutex> lock(violations_mu_);
  violations_.push_back({kind, code, id1, id2, std::move(detail)});
}

// Returns a copy taken under the lock. Rule packets, white lists, privilege tables, file monitor
// items and registry rules are kept in pushes_ instead.
PushedItems KernelProtectDriver::Pushed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pushed_;
}

// Calls are recorded while settings_.record_calls is on, so a gap here does not mean that no call
// came; CountOf counts regardless of that setting.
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
  // The two road codes have their totals in atomics and not in call_counts_, so looking them up in
  // the map would give 0.
  if (code == rkksp::kReadRequest) return read_count_.load(std::memory_order_relaxed);
  if (code == rkksp::kSendReply) return reply_count_.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = call_counts_.find(code);
  return it == call_counts_.end() ? 0 : it->second;
}

std::vector<DeviceOpen> KernelProtectDriver::Opens() const {
  std::lock_guard<std::mutex> lock(mu_);
  return opens_;
}

std::vector<ProtocolViolation> KernelProtectDriver::Violations() const {
  std::lock_guard<std::mutex> lock(violations_mu_);
  return violations_;
}

std::size_t KernelProtectDriver::ViolationCount() const {
  std::lock_guard<std::mutex> lock(violations_mu_);
  return violations_.size();
}

// loaded_ is atomic, so this needs no lock, but the answer may be out of date as soon as it is
// returned.
bool KernelProtectDriver::loaded() const { return loaded_.load(std::memory_order_acquire); }

bool KernelProtectDriver::channel_open() const {
  std::lock_guard<win::spin_wait::SpinMutex> lock(road_mu_);
  return channel_open_;
}

std::size_t KernelProtectDriver::QueuedCount() const {
  std::lock_guard<win::spin_wait::SpinMutex> lock(road_mu_);
  return queued_.size();
}

// Requests that were read and still lack an accepted reply; a malformed reply leaves this count
// unchanged.
std::size_t KernelProtectDriver::AwaitingCount() const {
  std::lock_guard<win::spin_wait::SpinMutex> lock(road_mu_);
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
