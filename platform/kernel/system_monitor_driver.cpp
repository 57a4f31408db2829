/*
 * Plays the kernel side of a filter port: it takes control commands, records the rules pushed to
 * it, sends messages to its client and turns replies into verdicts. Load opens the port, OnConnect
 * admits one client, and the monitor state must be nonzero before Submit sends anything. Submit
 * files a Pending under a fresh id, and OnReply finds it by that id and ends it; a failed
 * delivery, a disconnect or an unload ends it without a verdict. The driver's own state sits under
 * mu_, which is released before each call to the port manager.
 */
#include "platform/kernel/system_monitor_driver.h"

#include <cstring>

#include "platform/kernel/filter_control.h"
#include "platform/win/machine.h"

namespace simkernel {
namespace {

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | static_cast<std::uint64_t>(Get32(p + 4)) << 32; }

void AppendUnits(std::vector<std::uint8_t>* out, const std::u16string& s) {
  for (char16_t c : s) {
    out->push_back(static_cast<std::uint8_t>(c));
    out->push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

// The state that switches filtering on (the monitor mask).
constexpr std::uint32_t kMonitorState = 7;
// The state that carries feature switches.
constexpr std::uint32_t kSwitchState = 0;

}  // namespace

FilterField FilterField::Int(std::uint32_t v) {
  FilterField f;
  f.type = 2;
  f.value.resize(4);
  Put32(f.value.data(), v);
  return f;
}

// The two zero bytes of the terminator count towards the field's size, so a text of two units
// makes a 6-byte value.
FilterField FilterField::Text(const std::u16string& s) {
  FilterField f;
  f.type = 1;
  AppendUnits(&f.value, s);
  f.value.push_back(0);
  f.value.push_back(0);
  return f;
}

// A field count comes first, then each field as type, size and value with no padding between them.
// A single Int field gives 4 + 8 + 4 = 16 bytes.
std::vector<std::uint8_t> FilterFieldList(const std::vector<FilterField>& fields) {
  std::vector<std::uint8_t> out(4);
  Put32(out.data(), static_cast<std::uint32_t>(fields.size()));
  for (const FilterField& f : fields) {
    std::uint8_t header[8];
    Put32(header, f.type);
    Put32(header + 4, static_cast<std::uint32_t>(f.value.size()));
    out.insert(out.end(), header, header + 8);
    out.insert(out.end(), f.value.begin(), f.value.end());
  }
  return out;
}

std::vector<std::uint8_t> RegistryFieldArea(const RegistryArea& a) {
  // Offsets inside the area (the message's bytes 40 on): operation 0, key length 12, value-name
  // length 16, data length 20 (16 bits), process 24, thread 28, texts from 32.
  std::vector<std::uint8_t> out(32, 0);
  Put32(out.data(), a.operation);
  // A negative given length means the actual size is used. Zero or more is written as it stands,
  // so an area can state a length that differs from its text: 10 given for a 3-unit key writes 10,
  // while -1 writes 6.
  const auto bytes = [](std::int64_t given, std::size_t actual) {
    return static_cast<std::uint32_t>(given >= 0 ? static_cast<std::uint64_t>(given) : actual);
  };
  Put32(out.data() + 12, bytes(a.key_bytes, a.key.size() * 2));
  Put32(out.data() + 16, bytes(a.value_name_bytes, a.value_name.size() * 2));
  Put16(out.data() + 20, bytes(a.value_data_bytes, a.value_data.size()));
  Put32(out.data() + 24, a.pid);
  Put32(out.data() + 28, a.thread_id);
  // The texts follow one another without terminators or padding. Only the lengths above tell where
  // each begins, so this order must stay key, value name, data.
  AppendUnits(&out, a.key);
  AppendUnits(&out, a.value_name);
  out.insert(out.end(), a.value_data.begin(), a.value_data.end());
  return out;
}

// The exchange lets just the first caller finish the future. A reply, a disconnect and the
// destructor may all get here for one message, and the later ones do nothing.
void SystemMonitorDriver::Pending::End(const Verdict& v) {
  if (ended.exchange(true, std::memory_order_acq_rel)) return;
  VerdictFuture::Finish(*state, v);
}

// Covers a Pending whose last owner lets go of it without an outcome, so that nobody waits on its
// future forever. After an earlier End it has no effect.
SystemMonitorDriver::Pending::~Pending() { End({Outcome::kUnanswered, 0}); }

// Both image names lead to the same driver object, so whichever one is loaded, the returned
// pointer shows its state.
std::shared_ptr<SystemMonitorDriver> SystemMonitorDriver::Install(win::Machine& m, const FilterDriverSettings& settings) {
  auto driver = std::make_shared<SystemMonitorDriver>(settings);
  win::Devices(m).RegisterDriverImage(kImageName, driver);
  win::Devices(m).RegisterDriverImage(kImageName64, driver);
  return driver;
}

SystemMonitorDriver::SystemMonitorDriver(const FilterDriverSettings& settings) : settings_(settings) {}

SystemMonitorDriver::~SystemMonitorDriver() = default;

win::DWORD SystemMonitorDriver::Load(const std::u16string& service_name) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (loaded_) return win::ERROR_SERVICE_ALREADY_RUNNING;
  }
  // The port is created without holding mu_, and loaded_ is set only once that succeeded, so a
  // refused port leaves the driver unloaded. shared_from_this needs the object to be owned by a
  // shared_ptr, as Install arranges.
  if (!win::FilterPortsOf().CreatePort(kSystemMonitorPortName, shared_from_this())) return win::ERROR_ALREADY_EXISTS;
  std::lock_guard<std::mutex> lock(mu_);
  loaded_ = true;
  service_name_.assign(service_name.begin(), service_name.end());
  return win::ERROR_SUCCESS;
}

win::DWORD SystemMonitorDriver::Unload() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!loaded_) return win::ERROR_SUCCESS;
    // Cleared under the lock before EndAll sweeps: a Submit that gets the lock afterwards sees an
    // unloaded driver and adds nothing to awaiting_. Dropping the states means that a later Load
    // starts with filtering off.
    loaded_ = false;
    states_.clear();
  }
  win::FilterPortsOf().ClosePort(kSystemMonitorPortName);
  EndAll();
  return win::ERROR_SUCCESS;
}

void SystemMonitorDriver::EndAll() {
  std::map<std::uint64_t, std::shared_ptr<Pending>> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The swap empties the map in one step, and the entries are ended after the lock is released,
    // so code set going by a finished future can take mu_.
    gone.swap(awaiting_);
  }
  // These ids do not enter answered_, so a late reply to one of them is logged as unknown, not as
  // a duplicate.
  for (auto& [id, p] : gone) p->End({Outcome::kUnanswered, 0});
}

// Zero in connection_ stands for no client, so a connection's number has to be nonzero.
win::HRESULT SystemMonitorDriver::OnConnect(std::uint64_t connection) {
  std::lock_guard<std::mutex> lock(mu_);
  // One library at a time, as the real port allows one connection.
  if (connection_ != 0) return win::E_ACCESSDENIED;
  connection_ = connection;
  return win::S_OK;
}

void SystemMonitorDriver::OnDisconnect(std::uint64_t connection) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The end of a connection other than the current one must not cut off the client being served.
    if (connection_ != connection) return;
    connection_ = 0;
    // Filtering stops with its client, as the driver cannot ask anyone.
    states_[kMonitorState] = 0;
  }
  // EndAll takes mu_ itself, so calling it inside the block above would deadlock.
  EndAll();
}

// Fails with an HRESULT only when the buffers are too small. A push that cannot be read still
// returns S_OK, with 0 in the first answer word and an entry in the violations, so a client has to
// look at that word.
win::HRESULT SystemMonitorDriver::OnUserMessage(std::uint64_t, const void* in_raw, win::DWORD in_size, void* out,
                                                win::DWORD out_size, win::DWORD* returned) {
  *returned = 0;
  const auto* in = static_cast<const std::uint8_t*>(in_raw);
  if (!in || in_size < kFilterCommandHeaderBytes || !out || out_size < kFilterAnswerBytes) {
    Violation(ProtocolViolation::kBadInputSize, 0, "a control message without its header or answer room");
    return win::E_INVALIDARG;
  }
  const std::uint32_t command = Get32(in);
  const std::uint32_t a = Get32(in + 4);
  const std::uint32_t b = Get32(in + 8);
  const std::uint8_t* payload = in + kFilterCommandHeaderBytes;
  // Cannot wrap, because the size check above has made sure that the header is there.
  const std::size_t payload_size = in_size - kFilterCommandHeaderBytes;
  std::uint32_t result = 1;
  std::uint32_t value = 0;
  std::string why;
  // Each case locks for itself. A lock held across the whole switch would deadlock in Violation,
  // which takes mu_ too.
  switch (command) {
    case kFilterSetState: {
      std::lock_guard<std::mutex> lock(mu_);
      states_[a] = b;
      // states_ keeps the last value per id, while this list keeps every value written to the
      // switch state, in order.
      if (a == kSwitchState) switches_.push_back(b);
      break;
    }
    case kFilterGetState: {
      std::lock_guard<std::mutex> lock(mu_);
      // A state that was never set reads as 0, and asking for it does not create an entry.
      value = states_.count(a) ? states_[a] : 0;
      break;
    }
    case kFilterAddMonitorInfo:
    case kFilterAddWhiteList: {
      PushedPacket packet;
      if (!ReadPushedPacket(payload, payload_size, &packet, &why)) {
        result = 0;
        break;
      }
      if (command == kFilterAddMonitorInfo) pushes_.AddRulePacket(packet);
      else pushes_.AddWhiteList(packet);
      break;
    }
    case kFilterDeleteWhiteList: {
      std::lock_guard<std::mutex> lock(mu_);
      white_deletions_.emplace_back(a, b);
      break;
    }
    case kFilterSetRegRule: {
      PushedRegistryRule rule;
      if (!ReadRegistryRuleRecord(payload, payload_size, &rule, &why)) {
        result = 0;
        break;
      }
      pushes_.AddRegistryRule(rule);
      break;
    }
    case kFilterSetModuleProtect: {
      // Kind 0: a 2052-byte module-load library entry; kind 1: a 530-byte autorun path record.
      PushedModuleRecord record;
      if (!ReadModuleRecord(a, payload, payload_size, &record, &why)) {
        result = 0;
        break;
      }
      pushes_.AddModuleRecord(record);
      break;
    }
    case kFilterGetVersion:
      value = settings_.driver_version;
      break;
    default:
      why = "unknown control command " + std::to_string(command);
      result = 0;
      break;
  }
  // The text doubles as the failure flag: it is filled only by a reader that refused its payload
  // or by an unknown command.
  if (!why.empty()) Violation(ProtocolViolation::kMalformedPush, 0, why);
  auto* o = static_cast<std::uint8_t*>(out);
  Put32(o, result);
  Put32(o + 4, value);
  *returned = kFilterAnswerBytes;
  return win::S_OK;
}

// The header words that are not written here stay zero. The length at offset 4 covers the field
// area alone, not the module record that may follow it.
std::vector<std::uint8_t> SystemMonitorDriver::LayOut(const FilterMessage& m) {
  std::vector<std::uint8_t> bytes(kFilterMessageHeader, 0);
  Put32(bytes.data(), m.header_size);
  Put32(bytes.data() + 4, static_cast<std::uint32_t>(m.field_area.size()));
  Put32(bytes.data() + 16, m.id);
  Put32(bytes.data() + 20, m.format);
  Put32(bytes.data() + 24, m.sender_pid);
  Put32(bytes.data() + 28, m.rule_id);
  bytes.insert(bytes.end(), m.field_area.begin(), m.field_area.end());
  if (m.module_load) {
    // The pointer is fetched anew because the insert above may have moved the buffer.
    Put32(bytes.data() + kFilterModuleLoadSizeOffset, kFilterModuleLoadBytes);
    std::uint8_t record[kFilterModuleLoadBytes];
    Put32(record, m.module_load->rule_id);
    Put32(record + 4, m.module_load->size);
    Put32(record + 8, m.module_load->attribute);
    bytes.insert(bytes.end(), record, record + kFilterModuleLoadBytes);
  }
  return bytes;
}

VerdictFuture SystemMonitorDriver::Submit(const FilterMessage& message) {
  auto pending = std::make_shared<Pending>();
  VerdictFuture future(pending->state);
  std::uint64_t connection = 0;
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto mask = states_.find(kMonitorState);
    // Without a loaded driver, a client and a nonzero monitor state there is nobody to ask, so the
    // caller gets a finished future at once instead of one that waits.
    if (!loaded_ || connection_ == 0 || mask == states_.end() || mask->second == 0) {
      pending->End({Outcome::kNoChannel, 0});
      return future;
    }
    connection = connection_;
    id = ++next_id_;
    // Filed before Deliver, because the reply may arrive while that call is still running; filed
    // later, it would be taken for a reply to no message.
    awaiting_[id] = pending;
  }
  const std::vector<std::uint8_t> bytes = LayOut(message);
  if (!win::FilterPortsOf().Deliver(connection, id, bytes.data(), static_cast<win::DWORD>(bytes.size()))) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A disconnect may have swept the entry out already. Then the erase finds nothing, the End
      // below is ignored, and the outcome set first stands.
      awaiting_.erase(id);
    }
    pending->End({Outcome::kNotDelivered, 0});
  }
  return future;
}

// The reply holds a status word at 0, the message id at 8 and the verdict at 16.
win::HRESULT SystemMonitorDriver::OnReply(std::uint64_t, const void* raw, win::DWORD size) {
  const auto* r = static_cast<const std::uint8_t*>(raw);
  if (!r || size < win::kFilterReplyHeaderBytes) {
    Violation(ProtocolViolation::kMalformedReply, 0, "a reply shorter than its header");
    return win::E_INVALIDARG;
  }
  const std::uint64_t id = Get64(r + 8);
  std::shared_ptr<Pending> p;
  bool duplicate = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = awaiting_.find(id);
    if (it == awaiting_.end()) {
      duplicate = answered_.count(id) != 0;
    } else if (size == kFilterReplyBytes) {
      // Only a reply of the full size takes the entry out. After a wrong-sized one the message
      // goes on waiting, and a later correct reply can still answer it.
      p = std::move(it->second);
      awaiting_.erase(it);
      answered_.insert(id);
    }
  }
  if (!p) {
    // A wrong size counts as malformed unless the id was answered before, in which case it is a
    // duplicate. A full-sized reply gets here only when its id is not waiting.
    if (size != kFilterReplyBytes && !duplicate) {
      Violation(ProtocolViolation::kMalformedReply, id, "a reply of " + std::to_string(size) + " bytes");
      return win::E_INVALIDARG;
    }
    Violation(duplicate ? ProtocolViolation::kDuplicateReply : ProtocolViolation::kUnknownReply, id,
              duplicate ? "a second reply" : "a reply to no message");
    return win::HRESULT_FROM_WIN32(win::ERROR_INVALID_PARAMETER);
  }
  // The status word and everything after the verdict must be zero.
  bool clean = Get32(r) == 0;
  for (std::uint32_t i = 20; clean && i < size; ++i) clean = r[i] == 0;
  // This is logged but does not cancel the reply: the verdict still reaches the waiting caller
  // below.
  if (!clean) Violation(ProtocolViolation::kMalformedReply, id, "status or bytes after the verdict not zero");
  p->End({Outcome::kAnswered, Get32(r + 16)});
  return win::S_OK;
}

// Takes mu_, so callers must have released it. The id is split into halves: 0x100000002 is stored
// as id1 = 2 and id2 = 1.
void SystemMonitorDriver::Violation(ProtocolViolation::Kind kind, std::uint64_t id, std::string detail) {
  std::lock_guard<std::mutex> lock(mu_);
  ProtocolViolation v;
  v.kind = kind;
  v.id1 = static_cast<std::uint32_t>(id);
  v.id2 = static_cast<std::uint32_t>(id >> 32);
  v.detail = std::move(detail);
  violations_.push_back(std::move(v));
}

bool SystemMonitorDriver::loaded() const {
  std::lock_guard<std::mutex> lock(mu_);
  return loaded_;
}
// Looks at the monitor state alone; Submit also asks for a loaded driver and a connected client.
bool SystemMonitorDriver::filtering() const { return State(kMonitorState) != 0; }
bool SystemMonitorDriver::connected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connection_ != 0;
}
std::uint32_t SystemMonitorDriver::State(std::uint32_t id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = states_.find(id);
  return it == states_.end() ? 0 : it->second;
}
std::vector<std::uint32_t> SystemMonitorDriver::FeatureSwitches() const {
  std::lock_guard<std::mutex> lock(mu_);
  return switches_;
}
std::vector<ProtocolViolation> SystemMonitorDriver::Violations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return violations_;
}
std::size_t SystemMonitorDriver::ViolationCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return violations_.size();
}
// Counts messages that were filed and have neither been answered nor ended, including any whose
// delivery is still under way.
std::size_t SystemMonitorDriver::AwaitingCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return awaiting_.size();
}
std::vector<std::pair<std::uint32_t, std::uint32_t>> SystemMonitorDriver::WhiteListDeletions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return white_deletions_;
}
std::string SystemMonitorDriver::service_name() const {
  std::lock_guard<std::mutex> lock(mu_);
  return service_name_;
}

}  // namespace simkernel
