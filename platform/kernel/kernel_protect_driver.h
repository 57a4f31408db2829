// The simulated kernel-protect driver: the image "RKKSP.sys" that the "RKKSP" service loads, its
// control device "RKKSP" answering every control code of the protocol (with size checks, a call
// record and injectable faults), and the request/reply road of the operations it holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/codec/rkksp_request.h"
#include "platform/kernel/pushed_rules.h"
#include "platform/win/devices.h"
#include "platform/win/spin_wait.h"
#include "platform/win/types.h"

namespace win {
class Machine;
}

namespace simkernel {

// How a submitted operation ended.
enum class Outcome {
  kAnswered,       // a well-formed reply carried the verdict
  kNoReplyWanted,  // the request did not ask for a reply; it ended when the engine read it
  kUnanswered,     // the channel ended (or the driver unloaded) before a reply came
  kNoChannel,      // no engine channel was registered: the operation was never reported
  kNotDelivered,   // the request could not be announced (the semaphore was full or gone)
};

struct Verdict {
  Outcome outcome = Outcome::kUnanswered;
  std::uint32_t verdict = 0;
};

// How one submitted operation ends, filled once by the driver. get() waits for it, polling for
// a moment before it blocks: a driver thread that holds an operation does not go to sleep at
// once either, and a sleeping submitter's wake-up would otherwise dominate the road's latency.
class VerdictFuture {
 public:
  VerdictFuture() = default;
  bool valid() const { return state_ != nullptr; }
  bool ready() const { return state_ && state_->ready.load(std::memory_order_acquire) == State::kReady; }
  // Waits until the operation has ended; may be called again.
  Verdict get() const;

 private:
  friend class KernelProtectDriver;
  friend class SystemMonitorDriver;
  struct State {
    // The futex word: open, ended, or open with a getter asleep on it (so that the ending
    // wakes someone only when someone sleeps).
    static constexpr std::uint32_t kOpen = 0;
    static constexpr std::uint32_t kReady = 1;
    static constexpr std::uint32_t kSleeper = 2;
    std::atomic<std::uint32_t> ready{kOpen};
    Verdict value;
  };
  explicit VerdictFuture(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Ends the operation with `v` and wakes a getter asleep on it (called once per state).
  static void Finish(State& state, const Verdict& v);

  std::shared_ptr<State> state_;
};

// One field of a request's field list.
struct RequestField {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> value;

  static RequestField U32(std::uint32_t type, std::uint32_t v);
  // UTF-16 text with its terminator, as the driver writes texts.
  static RequestField Text(std::uint32_t type, const std::u16string& text);
};

struct DriverSettings {
  // Answer to the first control call of a load (0 accepts; 1, 2 and others refuse).
  std::uint32_t first_answer = 0;
  // Version answered to the version exchange; the engine reads requests from version 3 on.
  std::uint32_t driver_version = 5;
  // Answer to the driver-state query.
  std::uint32_t driver_state = 0;
  // Bytes answered to the driver-data reads (the 32-byte read takes the first 32, zero-padded).
  std::vector<std::uint8_t> driver_data;
  // Keep a record of every control call (the request and reply codes only count).
  bool record_calls = true;
  // The WMI attribution: the client process behind a provider process id (none answers 0).
  std::map<std::uint32_t, std::uint32_t> wmi_clients;
};

// One control call as the driver received it.
struct ControlCall {
  std::uint64_t open_id = 0;
  std::uint32_t code = 0;
  std::vector<std::uint8_t> input;  // empty for the request and reply codes
  std::uint32_t in_size = 0;
  std::uint32_t out_size = 0;
  std::uint32_t thread_id = 0;
  win::DWORD error = 0;  // what the call answered
};

struct DeviceOpen {
  std::uint64_t open_id = 0;
  win::DWORD access = 0;
  win::DWORD share = 0;
};

struct ProtocolViolation {
  enum Kind {
    kMalformedReply,     // a reply to a known request whose fields are wrong
    kUnknownReply,       // a reply to no request that waits for one
    kDuplicateReply,     // a second reply to an answered request
    kReadWithoutRequest, // a request read with none queued
    kBadInputSize,       // a control call whose input or output size breaks the protocol
    kUnknownCode,        // a control code that the protocol does not have
    kMalformedPush,      // a rule packet, white list, privilege table or registry rule unreadable
  };
  Kind kind = kMalformedReply;
  std::uint32_t code = 0;
  std::uint32_t id1 = 0;
  std::uint32_t id2 = 0;
  std::string detail;
};

// A self-protect record as the driver read it.
struct SelfProtectRecord {
  std::uint32_t kind = 0;
  std::uint32_t cur_length = 0;  // bytes, as the client filled it
  std::u16string cur;            // up to its NUL
  std::uint32_t tar_length = 0;
  std::u16string tar;
  std::uint32_t desired_access = 0;
};

// What the client pushed to the driver from files and folders of the machine, decoded.
struct PushedItems {
  std::u16string web_firewall_data_file;  // the last one sent
  std::vector<std::u16string> web_firewall_exclusions;
  std::vector<std::u16string> sync_object_names;
  std::vector<SelfProtectRecord> self_protect_items;
  std::vector<std::u16string> messenger_account_folders;
};

class KernelProtectDevice;

// Thread-safe: control calls, submissions and the test accessors may come from any thread.
// Submit and the control calls need the current machine (the semaphore is released through it).
// The request road (submit, read, reply) has a lock of its own, apart from the configuration and
// the records, and the read and reply codes bypass the latter while no fault is armed and no
// call is recorded: the road's threads then meet only on the queue they share.
class KernelProtectDriver final : public win::DriverImage,
                                  public std::enable_shared_from_this<KernelProtectDriver> {
 public:
  // The image's file name, as the service's image path ends.
  static constexpr char16_t kImageName[] = u"RKKSP.sys";

  // A driver registered with machine `m` as the image of "RKKSP.sys".
  static std::shared_ptr<KernelProtectDriver> Install(win::Machine& m, const DriverSettings& settings = {});

  explicit KernelProtectDriver(const DriverSettings& settings);
  ~KernelProtectDriver() override;

  // DriverImage: creates the device "RKKSP" / removes it. Either can be told to fail.
  win::DWORD Load(const std::u16string& service_name) override;
  win::DWORD Unload() override;

  // Faults. A failing code answers `error` (`times` calls, or every call when negative); a short
  // code returns at most `bytes` of its output.
  void FailCode(std::uint32_t code, win::DWORD error, int times = -1);
  void ShortOutput(std::uint32_t code, win::DWORD bytes);
  void RefuseLoad(win::DWORD error);
  void RefuseUnload(win::DWORD error);
  void ClearFaults();
  void set_settings(const DriverSettings& settings);
  DriverSettings settings() const;

  // Reports one held operation: builds the 4096-byte request, queues it behind the others and
  // releases the engine's semaphore once. The future tells how the operation ended.
  VerdictFuture Submit(std::uint32_t kind, std::uint32_t operation,
                              const std::vector<RequestField>& fields, bool wants_reply,
                              std::uint32_t thread_id, std::uint32_t echo);

  // What happened, for tests.
  std::vector<ControlCall> Calls() const;
  std::vector<ControlCall> CallsOf(std::uint32_t code) const;
  std::size_t CountOf(std::uint32_t code) const;
  PushedItems Pushed() const;
  std::vector<DeviceOpen> Opens() const;
  std::vector<ProtocolViolation> Violations() const;
  std::size_t ViolationCount() const;
  bool loaded() const;
  bool channel_open() const;
  // Requests queued unread, and read but waiting for their reply.
  std::size_t QueuedCount() const;
  std::size_t AwaitingCount() const;
  // Threads between their worker-start and worker-end calls.
  std::set<std::uint32_t> ActiveWorkers() const;
  std::uint32_t client_version() const;
  // The rule packets, white lists, privilege tables and registry rules the driver accepted.
  const PushLog& pushes() const { return pushes_; }

  // The device's side (KernelProtectDevice forwards here).
  win::DWORD Control(const win::DeviceControlRequest& request, win::DWORD* returned);
  win::DWORD OpenDevice(std::uint64_t open_id, win::DWORD access, win::DWORD share);
  void CloseDevice(std::uint64_t open_id);

 private:
  // A request and the state its submitter waits on; one that is dropped without an end (the
  // driver destroyed with requests pending) ends as unanswered. The request is kept as its
  // header and field list and laid out into the reader's buffer when it is read: only those few
  // bytes cross from the submitting thread to the reading one. Fixed once queued, so a reader
  // may lay it out without the road lock while the road moves on.
  struct Pending {
    RkkspRequestHeader header;
    std::vector<std::uint8_t> list;
    std::shared_ptr<VerdictFuture::State> state = std::make_shared<VerdictFuture::State>();
    std::atomic<bool> ended{false};
    // The first end counts; safe from any thread.
    void End(const Verdict& v);
    ~Pending();
  };
  using PendingPtr = std::shared_ptr<Pending>;
  using RequestKey = std::pair<std::uint32_t, std::uint32_t>;

  struct Fault {
    win::DWORD error = 0;
    int times = -1;
  };

  // A road call's outcome: what it answers, and the request it ends (woken after every lock
  // is let go).
  struct RoadResult {
    win::DWORD error = win::ERROR_SUCCESS;
    PendingPtr ended;
    Verdict verdict;
  };

  win::DWORD ControlLocked(const win::DeviceControlRequest& r, win::DWORD* returned, const char* shape_fault,
                           std::vector<PendingPtr>* resolved_unanswered, RoadResult* road);
  // The read and reply codes (sizes already checked). They take the road lock themselves.
  RoadResult ReadRequest(const win::DeviceControlRequest& r, win::DWORD max_returned, win::DWORD* returned);
  RoadResult Reply(const win::DeviceControlRequest& r, const char* shape_fault);
  // Ends the channel (road lock held): the semaphore is let go and everything pending is returned
  // for "unanswered".
  void EndChannelLocked(std::vector<PendingPtr>* unanswered);
  // Takes the violations lock, the innermost of the driver's locks.
  void Violation(ProtocolViolation::Kind kind, std::uint32_t code, std::uint32_t id1, std::uint32_t id2,
                 std::string detail);
  // Whether a read or a reply must take the configuration lock (mu_ held).
  void UpdateLaneLocked();
  std::atomic<std::size_t>* HotCount(std::uint32_t code);

  // Configuration and records; taken before road_mu_ when both are needed.
  mutable std::mutex mu_;
  DriverSettings settings_;
  // Written under mu_, read by the road without it.
  std::atomic<bool> loaded_{false};
  // Set while a fault, a short output or call recording needs the read and reply codes to go
  // through mu_.
  std::atomic<bool> slow_lane_{true};
  win::DWORD refuse_load_ = 0;
  win::DWORD refuse_unload_ = 0;
  std::map<std::uint32_t, Fault> faults_;
  std::map<std::uint32_t, win::DWORD> short_outputs_;
  std::vector<ControlCall> calls_;
  PushedItems pushed_;
  std::map<std::uint32_t, std::size_t> call_counts_;
  // The counts of the road's codes, kept apart so that the road needs no lock to count; each on
  // a cache line of its own, as the reader and the repliers bump them from different cores.
  alignas(64) std::atomic<std::size_t> read_count_{0};
  alignas(64) std::atomic<std::size_t> reply_count_{0};
  std::vector<DeviceOpen> opens_;
  mutable std::mutex violations_mu_;
  std::vector<ProtocolViolation> violations_;
  std::set<std::uint32_t> active_workers_;
  std::uint32_t client_version_ = 0;
  std::shared_ptr<KernelProtectDevice> device_;
  PushLog pushes_;

  // The road, under road_mu_: held for a few loads and stores by every submit, read and reply,
  // so nothing under it allocates or copies more than a few words in the steady state.
  alignas(64) mutable win::spin_wait::SpinMutex road_mu_;
  bool channel_open_ = false;
  win::HANDLE semaphore_ = nullptr;  // the driver's own handle to the engine's semaphore
  std::uint32_t next_id_ = 0;
  std::deque<PendingPtr> queued_;
  std::map<RequestKey, PendingPtr> awaiting_;
  // Nodes of answered requests, reused for the next ones that await a reply.
  std::vector<std::map<RequestKey, PendingPtr>::node_type> spare_nodes_;
  // What became of each request, by its first id (ids are given in order from 1): one byte per
  // request tells a duplicate reply from an unknown one. Kept in fixed chunks, so that growing
  // it never copies what it holds.
  class FateTable {
   public:
    std::uint8_t Get(std::uint32_t id) const { return chunks_[id / kChunk][id % kChunk]; }
    // Grows as needed; `id` is at most one chunk past the ids set so far.
    void Set(std::uint32_t id, std::uint8_t fate);

   private:
    static constexpr std::size_t kChunk = std::size_t{1} << 16;
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  };
  FateTable fate_;
};

}  // namespace simkernel
