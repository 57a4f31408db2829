#include "drivers/driver_mgr.h"

#include <cstring>

#include "drivers/channel_settings.h"
#include "drivers/rkkplib.h"
#include "engine/hips_event.h"
#include "drivers/cpm_driver_mgr.h"
#include "drivers/file_filter.h"
#include "platform/win/modules.h"
#include "platform/win/os_version.h"

namespace {

// One row ties a kernel prefix to the root name that replaces it and to that root's predefined key
// value. Lengths are in 16-bit units without the terminator, and 0 means not measured yet.
struct RegistryRootMapping {
  const char16_t* prefix;
  const char16_t* root;
  std::uint32_t prefix_length;
  std::uint32_t root_length;
  std::uint32_t key;
};

// Kernel registry prefixes and the predefined roots they stand for, tried in this order: the
// per-user rows come before HKEY_USERS, and the hardware-profile and classes rows before the
// machine row that they both begin with.
RegistryRootMapping g_roots[6] = {
    {u"\\REGISTRY\\USER\\S", u"HKEY_CURRENT_USER", 0, 0, 0x80000001},
    {u"HKU\\S", u"HKEY_CURRENT_USER", 0, 0, 0x80000001},
    {u"\\REGISTRY\\USER", u"HKEY_USERS", 0, 0, 0x80000003},
    {u"\\REGISTRY\\MACHINE\\SYSTEM\\CURRENTCONTROLSET\\HARDWARE PROFILES\\CURRENT",
     u"HKEY_CURRENT_CONFIG", 0, 0, 0x80000005},
    {u"\\REGISTRY\\MACHINE\\SOFTWARE\\CLASSES", u"HKEY_CLASSES_ROOT", 0, 0, 0x80000000},
    {u"\\REGISTRY\\MACHINE", u"HKEY_LOCAL_MACHINE", 0, 0, 0x80000002},
};

// Counts 16-bit units, not characters or bytes, and leaves out the terminator. The string must not
// be null.
std::uint32_t Length(const char16_t* s) {
  std::uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Folds ASCII letters only: 'k' (107) becomes 'K' (75). Other letters must match exactly, which is
// enough for the table's ASCII strings.
char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// The check for 0 stops at the end of a short `s`, so nothing behind its terminator is read. With
// n = 0 the loop does not run and each string matches, which is why callers must not pass an
// unmeasured length.
bool StartsWithNoCase(const char16_t* s, const char16_t* prefix, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    if (s[i] == 0 || Fold(s[i]) != Fold(prefix[i])) return false;
  }
  return true;
}

}  // namespace

CDriverMgr::CDriverMgr() {
  // IsWow64Process is looked up at run time: kernel32 of Windows before XP SP2 lacks it, and a
  // missing export means a 32-bit system.
  using IsWow64ProcessFn = win::BOOL (*)(win::HANDLE, win::BOOL*);
  // Stays 0 when kernel32 is not found, which leads to the 32-bit result.
  win::BOOL wow64 = 0;
  if (win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32")) {
    auto is_wow64 = reinterpret_cast<IsWow64ProcessFn>(win::GetProcAddress(kernel32, "IsWow64Process"));
    // Sets the flag back to 0 after a failed call too, so a value left behind by the failure
    // cannot select the 64-bit setting.
    if (!is_wow64 || !is_wow64(win::GetCurrentProcess(), &wow64)) wow64 = 0;
  }
  os_bits_ = wow64 ? 2 : 1;
  // The map takes over the reference that each new client starts with; the destructor gives it
  // back. Key 3 is left unused, and client(3) gives null.
  clients_[1] = new RKKPLIB(os_bits_, MachineKernelProtectSettings());
  clients_[2] = new CFileFilter(os_bits_);
  clients_[4] = new CCpmDriverMgr(os_bits_);
}

CDriverMgr::CDriverMgr(int os_bits, std::map<int, IDriverInterface*> clients)
    : os_bits_(os_bits), clients_(std::move(clients)) {}

// Gives back one reference per entry instead of deleting, so a client that someone else also holds
// outlives the manager. Null entries are allowed.
CDriverMgr::~CDriverMgr() {
  for (auto& [key, client] : clients_) {
    if (client) client->Release();
  }
  clients_.clear();
}

// Searches instead of indexing, because operator[] would insert a null client for an unknown key.
// The pointer is lent without an AddRef.
IDriverInterface* CDriverMgr::client(int key) const {
  auto it = clients_.find(key);
  return it == clients_.end() ? nullptr : it->second;
}

// Asks each available client in ascending key order and keeps the last result that is not
// negative, starting from `first`. With key 1 failing, key 2 answering 5 and key 4 unavailable the
// result is 5; had all of them failed, it would be `first`. A failure does not end the walk, so
// the clients after it are still reached.
template <class Call>
win::HRESULT CDriverMgr::Forward(win::HRESULT first, bool drop_failing, Call call) {
  win::HRESULT result = first;
  for (auto& [key, client] : clients_) {
    if (!client || !client->IsAvailable()) continue;
    win::HRESULT hr = call(client);
    if (hr < 0) {
      if (drop_failing) client->SetAvailable(0);
    } else {
      // A positive answer counts as success too, and a later 0 replaces an earlier 7.
      result = hr;
    }
  }
  return result;
}

// Walks a fixed order, the filter (2) before kernel protect (1), and does not reach key 4. The
// result starts at 1, which is what the caller gets when neither client was asked or both failed.
template <class Call>
win::HRESULT CDriverMgr::Routed(DriverCallRecord* record, bool stop_when_handled, Call call) {
  win::HRESULT result = 1;
  for (int key : {2, 1}) {
    auto it = clients_.find(key);
    if (it == clients_.end()) continue;
    IDriverInterface* c = it->second;
    if (c && c->IsAvailable()) {
      win::HRESULT hr = call(c);
      if (hr < 0) {
        c->SetAvailable(0);
      } else {
        result = hr;
      }
    }
    // Stands outside the availability test, so a record that arrives already handled ends the walk
    // after key 2 even if that client is unavailable. If key 2 is not in the map at all, the
    // `continue` above skips this check and key 1 is still asked.
    if (stop_when_handled && record && record->handled != 0) break;
  }
  return result;
}

// For operations where one client's failure must not affect the others or its own availability.
template <class Call>
void CDriverMgr::ForwardIgnoring(Call call) {
  for (auto& [key, client] : clients_) {
    if (client && client->IsAvailable()) call(client);
  }
}

// Kind 4 gives 0 although the manager holds a client under that key.
int CDriverMgr::IsKnownDriverKind(int kind) { return (kind == 1 || kind == 2) ? 1 : 0; }

win::HRESULT CDriverMgr::SendBlock839(const void* buffer, std::uint32_t size, int* status) {
  if (!status) return 0;
  *status = 0;
  return Forward(0, true, [&](IDriverInterface* c) { return c->SendBlock839(buffer, size, status); });
}

win::HRESULT CDriverMgr::SendTriple840(const std::uint32_t triple[3], int* status) {
  if (!status) return 0;
  *status = 0;
  return Forward(0, true, [&](IDriverInterface* c) { return c->SendTriple840(triple, status); });
}

// Measures the table before the clients are called. The table is shared by all managers in the
// process, and repeating this writes the same values again.
win::HRESULT CDriverMgr::Init(std::uint32_t reserved) {
  for (auto& row : g_roots) {
    row.prefix_length = Length(row.prefix);
    row.root_length = Length(row.root);
  }
  return Forward(1, true, [&](IDriverInterface* c) { return c->Init(reserved); });
}

win::HRESULT CDriverMgr::Uninit(std::uint32_t reserved) {
  return Forward(1, true, [&](IDriverInterface* c) { return c->Uninit(reserved); });
}

// Clears the status once before the walk, not between clients, so the reason of a failed client
// survives the success of a later one. A null status is accepted and passed on as it is. The
// expansion returns from the enclosing method and needs its parameter to be called `status`.
#define BULWARK_FORWARD_STATUS(expr)   \
  do {                                 \
    if (status) *status = 0;           \
    return Forward(1, true, [&](IDriverInterface* c) { return c->expr; }); \
  } while (0)

win::HRESULT CDriverMgr::LoadDrivers(int* status) { BULWARK_FORWARD_STATUS(LoadDriver(status)); }
win::HRESULT CDriverMgr::UnloadDrivers(int* status) { BULWARK_FORWARD_STATUS(UnloadDriver(status)); }
win::HRESULT CDriverMgr::SetEventSink(IRKKPNOTIFYCALLBACK* sink, int* status) {
  BULWARK_FORWARD_STATUS(SetEventSink(sink, status));
}
win::HRESULT CDriverMgr::StartEvents(int* status) { BULWARK_FORWARD_STATUS(StartEvents(status)); }
win::HRESULT CDriverMgr::StopEvents(int* status) { BULWARK_FORWARD_STATUS(StopEvents(status)); }
win::HRESULT CDriverMgr::SetMonitorFlags(const std::uint32_t flags[3], int* status) {
  BULWARK_FORWARD_STATUS(SetMonitorFlags(flags, status));
}
win::HRESULT CDriverMgr::SendDword80B(std::uint32_t value, int* status) {
  BULWARK_FORWARD_STATUS(SendDword80B(value, status));
}
win::HRESULT CDriverMgr::SendPath805(const char16_t* path, int* status) {
  BULWARK_FORWARD_STATUS(SendPath805(path, status));
}
win::HRESULT CDriverMgr::AddSubjectOnlyRulePath(const char16_t* path, int* status) {
  BULWARK_FORWARD_STATUS(AddSubjectOnlyRulePath(path, status));
}
win::HRESULT CDriverMgr::SendPath812(const char16_t* path, int* status) {
  BULWARK_FORWARD_STATUS(SendPath812(path, status));
}
win::HRESULT CDriverMgr::SendPath813(const char16_t* path, int* status) {
  BULWARK_FORWARD_STATUS(SendPath813(path, status));
}
win::HRESULT CDriverMgr::SendPath814(const char16_t* path, int* status) {
  BULWARK_FORWARD_STATUS(SendPath814(path, status));
}
win::HRESULT CDriverMgr::SendPathPair816(const char16_t* path1, const char16_t* path2, int* status) {
  BULWARK_FORWARD_STATUS(SendPathPair816(path1, path2, status));
}
win::HRESULT CDriverMgr::AddMonitorRules(std::uint32_t group_type, const void* buffer,
                                         std::uint32_t size, int* status) {
  BULWARK_FORWARD_STATUS(AddMonitorRules(group_type, buffer, size, status));
}
#undef BULWARK_FORWARD_STATUS

// Passes false, so both clients get the value even after the first has marked the record as
// handled.
win::HRESULT CDriverMgr::SendRoutedDword(std::uint32_t value, DriverCallRecord* record, int* status) {
  if (status) *status = 0;
  return Routed(record, false, [&](IDriverInterface* c) { return c->SendRoutedDword(value, record, status); });
}

// Stops at the client that handles the path, so a record aimed at both clients reaches only the
// filter when that is available and marks it.
win::HRESULT CDriverMgr::AddRulePath(const char16_t* path, DriverCallRecord* record, int* status) {
  if (status) *status = 0;
  return Routed(record, true, [&](IDriverInterface* c) { return c->AddRulePath(path, record, status); });
}

win::HRESULT CDriverMgr::SendRoutedPath811(const char16_t* path, DriverCallRecord* record,
                                           int* status) {
  if (status) *status = 0;
  return Routed(record, true,
                [&](IDriverInterface* c) { return c->SendRoutedPath811(path, record, status); });
}

win::HRESULT CDriverMgr::AddRegistryRule(const char16_t* path1, const char16_t* path2,
                                         const std::uint32_t pair[2], DriverCallRecord* record,
                                         int* status) {
  if (status) *status = 0;
  return Routed(record, true, [&](IDriverInterface* c) {
    return c->AddRegistryRule(path1, path2, pair, record, status);
  });
}

// A failure here does not make the client unavailable: it stays in use for the operations that
// follow.
win::HRESULT CDriverMgr::SetDriverState(std::uint32_t value, int* status) {
  if (status) *status = 0;
  return Forward(1, false, [&](IDriverInterface* c) { return c->SetDriverState(value, status); });
}

// Starts from E_FAIL, so the caller can tell that no client succeeded and `out` may hold no
// answer.
win::HRESULT CDriverMgr::QueryDriverState(std::uint32_t* out, int* status) {
  if (status) *status = 0;
  return Forward(win::E_FAIL, false, [&](IDriverInterface* c) { return c->QueryDriverState(out, status); });
}

// Rewrites `path` in place, so the caller must supply room for 260 units even for a short path.
// For example "\REGISTRY\USER\S-1-5-18\Software" becomes "HKEY_CURRENT_USER\Software". A path that
// matches no row is left as it is and also gives 0, so the result does not tell whether anything
// changed.
win::HRESULT CDriverMgr::KernelRegistryPathToUser(char16_t* path) {
  if (!path) return win::E_FAIL;
  // The source is copied first because the new root may be longer than the prefix it replaces:
  // written straight into `path`, it would overwrite the remainder before that was read.
  char16_t work[260] = {};
  std::uint32_t n = 0;
  // Takes at most 259 units, so the zeroed last element ends the copy even if the input has no
  // terminator within the buffer.
  while (n < 259 && path[n]) {
    work[n] = path[n];
    ++n;
  }
  for (int row = 0; row < 6; ++row) {
    const RegistryRootMapping& m = g_roots[row];
    // The lengths are zero until the first Init: a zero length would let every path match the
    // first row, so a conversion asked for before then measures the strings itself.
    const std::uint32_t plen = m.prefix_length ? m.prefix_length : Length(m.prefix);
    if (!StartsWithNoCase(work, m.prefix, plen)) continue;
    const char16_t* rest = work + plen;
    // The first two prefixes end with the "S" of the SID, so `rest` begins inside it:
    // "-1-5-18\Software" is advanced to "\Software". A path that ends with the SID leaves nothing,
    // and the bare root name results. The row numbers tie this test to the table's order.
    if (row < 2) {
      // A user's key named by its SID: the SID is dropped up to the next backslash.
      while (*rest && *rest != u'\\') ++rest;
    }
    // Both loops share one limit of 259 units, which keeps the last element free for the
    // terminator; what does not fit is cut off.
    std::uint32_t out = 0;
    for (const char16_t* r = m.root; *r && out < 259; ++r) path[out++] = *r;
    for (const char16_t* r = rest; *r && out < 259; ++r) path[out++] = *r;
    path[out] = 0;
    return 0;
  }
  return 0;
}

// Compares with the root names and not the kernel prefixes, so a kernel path has to go through
// KernelRegistryPathToUser first.
win::HRESULT CDriverMgr::SplitRegistryRoot(const char16_t* path, std::uint32_t* key,
                                           const char16_t** rest) {
  if (!path || !key || !rest) return win::E_FAIL;
  // Starting at row 2 skips the two HKEY_CURRENT_USER rows, so such a path falls through to
  // E_FAIL.
  for (int row = 2; row < 6; ++row) {
    const RegistryRootMapping& m = g_roots[row];
    const std::uint32_t rlen = m.root_length ? m.root_length : Length(m.root);
    if (!StartsWithNoCase(path, m.root, rlen)) continue;
    *key = m.key;
    // In "hkey_local_machine\SOFTWARE" the root takes 18 units, and stepping over the backslash
    // gives "SOFTWARE". For a bare "HKEY_USERS" `r` is already at the terminator and must not
    // move, so `rest` becomes an empty string.
    const char16_t* r = path + rlen;
    if (*r) ++r;  // the separator after the root name
    *rest = r;
    return 0;
  }
  return win::E_FAIL;
}

win::HRESULT CDriverMgr::AddProcessEntry(const std::uint8_t entry[8], int* status) {
  if (!status) return 0;
  *status = 0;
  return Forward(0, true, [&](IDriverInterface* c) { return c->AddProcessEntry(entry, status); });
}

win::HRESULT CDriverMgr::SetFilePrivilegeTable(const void* buffer, std::uint32_t size, int* status) {
  if (!status) return 0;
  *status = 0;
  return Forward(0, true,
                 [&](IDriverInterface* c) { return c->SetFilePrivilegeTable(buffer, size, status); });
}

win::HRESULT CDriverMgr::AddFileMonitorItem(const std::uint8_t item[530], int* status) {
  if (!status) return 0;
  *status = 0;
  return Forward(0, true, [&](IDriverInterface* c) { return c->AddFileMonitorItem(item, status); });
}

// Each available client gets the same buffer, so a later one may write over an earlier one's data.
win::HRESULT CDriverMgr::ReadDriverData(std::uint32_t size, void* buffer, int* status) {
  if (!status) return 0;
  *status = 0;
  return Forward(0, true, [&](IDriverInterface* c) { return c->ReadDriverData(size, buffer, status); });
}

// Returns 0 even when clients fail. The status is still passed to them, so it is the one place
// where a failure can show.
win::HRESULT CDriverMgr::AddWhiteList(const void* buffer, std::uint32_t size, int* status) {
  if (status) *status = 0;
  ForwardIgnoring([&](IDriverInterface* c) { c->AddWhiteList(buffer, size, status); });
  return 0;
}

win::HRESULT CDriverMgr::RemoveWhiteListByPid(std::uint32_t pid, std::uint32_t value) {
  ForwardIgnoring([&](IDriverInterface* c) { c->RemoveWhiteListByPid(pid, value); });
  return 0;
}

// With neither a result nor a status to look at, the caller cannot learn whether a client took the
// switch.
win::HRESULT CDriverMgr::SetFeatureSwitch(std::uint32_t id, int on) {
  ForwardIgnoring([&](IDriverInterface* c) { c->SetFeatureSwitch(id, on); });
  return 0;
}

win::HRESULT CDriverMgr::SetModuleProtect(const void* record, std::uint32_t size, std::uint32_t kind) {
  ForwardIgnoring([&](IDriverInterface* c) { c->SetModuleProtect(record, size, kind); });
  return 0;
}
