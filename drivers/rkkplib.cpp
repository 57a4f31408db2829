/*
 * Turns driver-interface operations into control calls on the client's device. A typical operation
 * checks its arguments, lays the input out as little-endian bytes and ends in SendBytes, directly
 * or through SendDword or SendPath; the two reading operations call the control object themselves
 * to get data back. Operations guarded by RequireStarted work only between a successful LoadDriver
 * and UnloadDriver. The routed ones look at the caller's record first and answer S_OK without a
 * call when it is not meant for this client.
 */
#include "drivers/rkkplib.h"

#include <cstring>
#include <string>
#include <vector>

#include "drivers/check_work_thread.h"
#include "drivers/kernel_protect_ioctl.h"
#include "engine/hips_event.h"
#include "foundation/codec/rkksp_request.h"

namespace {

// A null status is allowed. The operations below write a status only when they fail, so a caller
// has to set its variable before the call to tell the cases apart.
void SetStatus(int* status, int value) {
  if (status) *status = value;
}

std::size_t TextLength(const char16_t* s) { return std::char_traits<char16_t>::length(s); }

// Writes `units` UTF-16 units little-endian.
void PutText(std::uint8_t* out, const char16_t* text, std::size_t units) {
  // Shifts split each unit, so the byte order does not depend on the host: 0x0041 becomes 41 00.
  for (std::size_t i = 0; i < units; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(text[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
}

// A 260-unit path buffer: at most 259 characters, terminated, zero behind.
void PutPathBuffer(std::uint8_t* out, const char16_t* path) {
  // The callers pass uninitialized stack arrays; the fill keeps leftover bytes out of the control
  // call.
  std::memset(out, 0, rkksp::kPathBufferBytes);
  if (!path) return;
  std::size_t n = 0;
  while (n < rkksp::kPathBufferUnits - 1 && path[n]) ++n;
  // n stops at 259, so the last unit keeps its zero from the fill: a 300-character path goes out
  // as its first 259 characters.
  PutText(out, path, n);
}

// Bit 0 of the selector decides: 1 and 3 are routed, 2 is not, and neither is a null record.
bool IsRouted(const DriverCallRecord* record) { return record && (record->selector & 1u) != 0; }

}  // namespace

// The pool is built from the parameter and not from settings_, because settings_ is declared last
// and is still uninitialized at that point.
RKKPLIB::RKKPLIB(int os_bits, const KernelProtectSettings& settings)
    : pool_(new CRTPThreadPool(settings.pool, settings.pool_observer)), os_bits_(os_bits), settings_(settings) {}

RKKPLIB::~RKKPLIB() {
  // Whatever the manager thought of the client, its channel must not outlive it.
  if (stop_event_ || event_thread_) {
    int status = 0;
    StopEvents(&status);
  }
  // Deleted only after StopEvents, so that a running event channel does not lose its pool.
  delete pool_;
}

CCheckWorkThread* RKKPLIB::watchdog() const {
  return settings_.watchdog ? settings_.watchdog : CCheckWorkThread::Instance();
}

// The flag is set at the very end of LoadDriver. Callers test it before their arguments, so before
// a load even a null argument is reported as not started.
bool RKKPLIB::RequireStarted(int* status) const {
  if (started_) return true;
  SetStatus(status, kDriverStatusNotStarted);
  return false;
}

// One-way call: no output buffer is passed. Buffer and size are not checked here; that is up to
// the callers.
win::HRESULT RKKPLIB::SendBytes(std::uint32_t code, const void* buffer, std::uint32_t size, int* status) {
  if (!control_.Control(code, buffer, size, nullptr, 0, nullptr)) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  return win::S_OK;
}

win::HRESULT RKKPLIB::SendDword(std::uint32_t code, std::uint32_t value, int* status) {
  std::uint8_t bytes[4];
  rkksp::StoreU32(bytes, value);
  return SendBytes(code, bytes, sizeof(bytes), status);
}

// Sends the text at its real length, unlike PutPathBuffer, which cuts and pads. A path of 4
// characters gives 5 units with the terminator, so 10 bytes.
win::HRESULT RKKPLIB::SendPath(std::uint32_t code, const char16_t* path, int* status) {
  if (!path || !path[0]) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  // Widened to 64 bits so that the doubling below cannot wrap where size_t has 32 bits.
  const std::uint64_t units = static_cast<std::uint64_t>(TextLength(path)) + 1;
  // The call takes a 32-bit size. 0x80000000 units would make 0x100000000 bytes, which the cast
  // below would turn into 0.
  if (units * 2 > 0xFFFFFFFFull) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(units * 2));
  // The count includes the terminator, so the zero unit is copied along with the text.
  PutText(bytes.data(), path, static_cast<std::size_t>(units));
  return SendBytes(code, bytes.data(), static_cast<std::uint32_t>(bytes.size()), status);
}

// Only forgets the image path; the driver stays loaded and the events keep running. Init has to
// set the path again before another LoadDriver.
win::HRESULT RKKPLIB::Uninit(std::uint32_t) {
  image_path_[0] = 0;
  return win::S_OK;
}

int RKKPLIB::IsAvailable() { return (os_bits_ == 1 && available_.load() != 0) ? 1 : 0; }

void RKKPLIB::SetAvailable(int flag) { available_.store(flag ? 1u : 0u); }

// Stores the bare pointer and takes no reference here, so the sink must stay alive while the event
// channel can use it. The release store pairs with the acquire load in sink(): a thread that reads
// the pointer also sees the sink as it was set up before this call.
win::HRESULT RKKPLIB::SetEventSink(IRKKPNOTIFYCALLBACK* sink, int*) {
  sink_.store(sink, std::memory_order_release);
  return win::S_OK;
}

// Both early failures leave the status untouched, unlike the operations that go through
// RequireStarted.
win::HRESULT RKKPLIB::SetMonitorFlags(const std::uint32_t flags[3], int* status) {
  if (!started_ || !flags) return win::E_FAIL;
  std::uint8_t bytes[12];
  for (int i = 0; i < 3; ++i) rkksp::StoreU32(bytes + 4 * i, flags[i]);
  return SendBytes(rkksp::kSetMonitorFlags, bytes, sizeof(bytes), status);
}

win::HRESULT RKKPLIB::SendRoutedDword(std::uint32_t value, DriverCallRecord* record, int* status) {
  if (!IsRouted(record)) return win::S_OK;
  const win::HRESULT hr = SendDword(rkksp::kSendRoutedDword, value, status);
  // Marked whatever the call returned: handled means that the call was tried, not that it
  // succeeded.
  record->handled = 1;
  return hr;
}

win::HRESULT RKKPLIB::AddRulePath(const char16_t* path, DriverCallRecord* record, int* status) {
  if (!IsRouted(record)) return win::S_OK;
  if (!path || !path[0]) return SendPath(rkksp::kAddRulePath, path, status);  // fails, unmarked
  const win::HRESULT hr = SendPath(rkksp::kAddRulePath, path, status);
  record->handled = 1;
  return hr;
}

win::HRESULT RKKPLIB::SendRoutedPath811(const char16_t* path, DriverCallRecord* record, int* status) {
  if (!IsRouted(record)) return win::S_OK;
  if (!path || !path[0]) return SendPath(rkksp::kSendRoutedPath811, path, status);
  const win::HRESULT hr = SendPath(rkksp::kSendRoutedPath811, path, status);
  record->handled = 1;
  return hr;
}

// Routing is tested before the started flag, so a record meant for another client gets S_OK even
// before a load. The first path must have text; the second may be empty but not null.
win::HRESULT RKKPLIB::AddRegistryRule(const char16_t* path1, const char16_t* path2, const std::uint32_t pair[2],
                                      DriverCallRecord* record, int* status) {
  if (!IsRouted(record)) return win::S_OK;
  if (!RequireStarted(status)) return win::E_FAIL;
  if (!path1 || !path1[0] || !path2 || !pair) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  // RegistryRuleRecord: two path buffers, then the caller's two values in their order.
  std::uint8_t bytes[rkksp::kRegistryRuleRecordBytes];
  // With path buffers of 520 bytes, the second path starts at 520 and the two values at 1040 and
  // 1044, which makes 1048 bytes.
  PutPathBuffer(bytes, path1);
  PutPathBuffer(bytes + rkksp::kPathBufferBytes, path2);
  rkksp::StoreU32(bytes + 2 * rkksp::kPathBufferBytes, pair[0]);
  rkksp::StoreU32(bytes + 2 * rkksp::kPathBufferBytes + 4, pair[1]);
  const win::HRESULT hr = SendBytes(rkksp::kAddRegistryRule, bytes, sizeof(bytes), status);
  record->handled = 1;
  return hr;
}

// Has no started check, so before a load the result is whatever the control call gives.
// SendPath805 works the same way.
win::HRESULT RKKPLIB::SendDword80B(std::uint32_t value, int* status) {
  return SendDword(rkksp::kSendDword80B, value, status);
}

win::HRESULT RKKPLIB::SendPath805(const char16_t* path, int* status) {
  return SendPath(rkksp::kSendPath805, path, status);
}

// Uses the same code as LoadDriver for its system processes, but with a buffer as long as the path
// instead of a fixed 260 units.
win::HRESULT RKKPLIB::AddSubjectOnlyRulePath(const char16_t* path, int* status) {
  if (!RequireStarted(status)) return win::E_FAIL;
  return SendPath(rkksp::kAddSubjectOnlyPath, path, status);
}

win::HRESULT RKKPLIB::SendPath812(const char16_t* path, int* status) {
  if (!RequireStarted(status)) return win::E_FAIL;
  return SendPath(rkksp::kSendPath812, path, status);
}

win::HRESULT RKKPLIB::SendPath813(const char16_t* path, int* status) {
  if (!RequireStarted(status)) return win::E_FAIL;
  return SendPath(rkksp::kSendPath813, path, status);
}

win::HRESULT RKKPLIB::SendPath814(const char16_t* path, int* status) {
  if (!RequireStarted(status)) return win::E_FAIL;
  return SendPath(rkksp::kSendPath814, path, status);
}

// Either path may be empty but not null. An overlong one is cut by PutPathBuffer and does not fail
// the call.
win::HRESULT RKKPLIB::SendPathPair816(const char16_t* path1, const char16_t* path2, int* status) {
  if (!RequireStarted(status)) return win::E_FAIL;
  if (!path1 || !path2) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  std::uint8_t bytes[rkksp::kPathPairBytes];
  PutPathBuffer(bytes, path1);
  PutPathBuffer(bytes + rkksp::kPathBufferBytes, path2);
  return SendBytes(rkksp::kSendPathPair816, bytes, sizeof(bytes), status);
}

win::HRESULT RKKPLIB::SetDriverState(std::uint32_t value, int* status) {
  if (!RequireStarted(status)) return win::E_FAIL;
  return SendDword(rkksp::kSetDriverState, value, status);
}

// The version is 0 until a load has read it, so an unknown version is refused like version 1, with
// the status left alone. The output is written only on success.
win::HRESULT RKKPLIB::QueryDriverState(std::uint32_t* out, int* status) {
  if (!RequireStarted(status)) return win::E_FAIL;
  // Drivers before version 2 do not know the query.
  if (driver_version_ <= 1) return win::E_FAIL;
  if (!out) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  std::uint8_t bytes[4] = {};
  std::uint32_t returned = 0;
  // A call that succeeds but returns no bytes counts as a failure; otherwise the zeroed buffer
  // would pass for a real state of 0.
  if (!control_.Control(rkksp::kQueryDriverState, nullptr, 0, bytes, sizeof(bytes), &returned) || returned == 0) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  *out = rkksp::LoadU32(bytes);
  return win::S_OK;
}

win::HRESULT RKKPLIB::AddProcessEntry(const std::uint8_t entry[8], int* status) {
  if (!RequireStarted(status)) return win::E_FAIL;
  if (!entry) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  return SendBytes(rkksp::kAddProcessEntry, entry, 8, status);
}

win::HRESULT RKKPLIB::SetFilePrivilegeTable(const void* buffer, std::uint32_t size, int* status) {
  if (!buffer || size == 0) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  return SendBytes(rkksp::kSetFilePrivilegeTable, buffer, size, status);
}

// The 530 in the parameter is not enforced by the language: the caller must really own that many
// bytes, because all of them are read.
win::HRESULT RKKPLIB::AddFileMonitorItem(const std::uint8_t item[530], int* status) {
  if (!item) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  return SendBytes(rkksp::kAddFileMonitorItem, item, rkksp::kFileMonitorItemBytes, status);
}

win::HRESULT RKKPLIB::ReadDriverData(std::uint32_t size, void* buffer, int* status) {
  // The size is the caller's int: one with the top bit set is negative, not a request for
  // gigabytes into the caller's buffer.
  if (static_cast<std::int32_t>(size) <= 0 || !buffer) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  // One exact size has a control code of its own; every other size shares the general code.
  const std::uint32_t code = size == rkksp::kDriverData32Bytes ? rkksp::kReadDriverData32 : rkksp::kReadDriverData;
  std::uint32_t returned = 0;
  // A short answer is a failure too: 16 bytes returned for 24 requested gives E_FAIL, and the
  // buffer must not be used then.
  if (!control_.Control(code, nullptr, 0, buffer, size, &returned) || returned != size) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  return win::S_OK;
}

win::HRESULT RKKPLIB::SendBlock839(const void* buffer, std::uint32_t size, int* status) {
  if (!buffer || size == 0) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  return SendBytes(rkksp::kSendBlock839, buffer, size, status);
}

win::HRESULT RKKPLIB::SendTriple840(const std::uint32_t triple[3], int* status) {
  if (!RequireStarted(status)) return win::E_FAIL;
  if (!triple) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  std::uint8_t bytes[12];
  for (int i = 0; i < 3; ++i) rkksp::StoreU32(bytes + 4 * i, triple[i]);
  return SendBytes(rkksp::kSendTriple840, bytes, sizeof(bytes), status);
}

win::HRESULT RKKPLIB::AddMonitorRules(std::uint32_t, const void* buffer, std::uint32_t size, int* status) {
  // Every group goes to the driver, whatever its type.
  if (!buffer || size == 0) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  return SendBytes(rkksp::kAddMonitorRules, buffer, size, status);
}

win::HRESULT RKKPLIB::AddWhiteList(const void* buffer, std::uint32_t size, int* status) {
  if (!buffer || size == 0) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  return SendBytes(rkksp::kAddWhiteList, buffer, size, status);
}

// Succeeds without a control call, as SetModuleProtect does.
win::HRESULT RKKPLIB::RemoveWhiteListByPid(std::uint32_t, std::uint32_t) { return win::S_OK; }

win::HRESULT RKKPLIB::SetFeatureSwitch(std::uint32_t id, int on) {
  // The top bit carries the state and the rest the id: switch 9 is sent as 0x80000009 for on and
  // as 9 for off.
  const std::uint32_t value = id | (on ? 0x80000000u : 0u);
  // Comes before the folders, so a failed switch leaves account_folders_sent_ clear and the next
  // turn-on can still send them.
  if (SendDword(rkksp::kSetFeatureSwitch, value, nullptr) < 0) return win::E_FAIL;
  // The messenger's account folders go to the driver once per client, when switch 8700 is first
  // turned on.
  constexpr std::uint32_t kMessengerSwitch = 8700;
  if (id == kMessengerSwitch && on == 1 && !account_folders_sent_) {
    SendMessengerAccountFolders();
    // Set without looking at the result of the sending, so the folders are tried once and not
    // repeated.
    account_folders_sent_ = 1;
  }
  return win::S_OK;
}

win::HRESULT RKKPLIB::SetModuleProtect(const void*, std::uint32_t, std::uint32_t) { return win::S_OK; }

win::HRESULT RKKPLIB::SendReply(const RkkspReply* reply, int* status) {
  if (!reply) {
    SetStatus(status, kDriverStatusControlFailed);
    return win::E_FAIL;
  }
  return SendBytes(rkksp::kSendReply, reply->bytes, rkksp::kRecordSize, status);
}
