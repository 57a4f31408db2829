/*
 * Simulates the Win32 service control manager: services live in an in-memory table guarded by one
 * mutex, loaded from and saved to a machine's profile and mirrored to its registry. Free functions
 * with the Win32 names forward to the current machine's manager, which is the simulation unless a
 * test has set an override. A caller opens a manager handle, uses it to create or open a service
 * handle, and each later call checks the rights stored in that handle. Starting and stopping a
 * driver runs its image with the mutex released, under a pending state. Deletion is a mark that
 * takes effect once the service is stopped and its last handle is closed.
 */
#include "platform/win/services.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/win/devices.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/path_text.h"
#include "platform/win/registry.h"
#include "platform/win/utf8.h"

namespace win {

// Shared by the service table and by every handle to the service, so a handle can still reach its
// entry after the table has dropped it. The fields that change are read and written under the
// manager's mutex.
struct ServiceEntry {
  ServiceRecord record;
  // Goes up in CreateServiceW and OpenServiceW and down in CloseServiceHandle. A marked service
  // stays in the table while this is above zero.
  int open_handles = 0;
  // Set when the entry leaves the table, either by deletion or because a new profile replaced the
  // table. It stops FinishDeleteLocked from acting on the entry again.
  bool removed = false;
  std::shared_ptr<DriverImage> loaded;  // the driver image while the service runs
};

namespace {

// Ends in a separator so that a service name can be appended directly to form its key path.
const char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";
constexpr const char* kServicesSection = "services";

// The access stored here is already mapped from generic to specific rights, so later checks are
// plain bit tests.
class ScManagerHandle final : public KernelObject {
 public:
  explicit ScManagerHandle(DWORD access) : access(access) {}
  const DWORD access;
};

// Holds the entry itself and not a name, so using the handle needs no table lookup. Both fields
// are const, which lets ServiceOf read them without the manager's mutex.
class ServiceHandle final : public KernelObject {
 public:
  ServiceHandle(std::shared_ptr<ServiceEntry> entry, DWORD access)
      : entry(std::move(entry)), access(access) {}
  const std::shared_ptr<ServiceEntry> entry;
  const DWORD access;
};

// The machine part "services": the simulation, loaded from the profile when the part is first
// used (after the registry, which a load settles services marked for deletion against), and the
// test's override.
class ServiceState final : public MachinePart {
 public:
  explicit ServiceState(Machine& m) : sim(m) {
    if (const nlohmann::json* section = m.ProfileSection(kServicesSection)) {
      // LoadProfile replaces the table as its last stage, so a section that throws leaves the
      // simulation empty but usable. The message is kept for ServicesProfileError.
      try {
        sim.LoadProfile(*section);
      } catch (const std::exception& e) {
        load_error = e.what();
      }
    }
  }
  // A section that could not be read is not written back: the loaded one stays as it was.
  void SaveProfile(nlohmann::json& section) const override {
    if (load_error.empty()) sim.SaveProfile(section);
  }

  SimServiceManager sim;
  // Null selects the simulation. The pointer is not owned here, so the override must outlive its
  // use; it is atomic because it can be swapped while other threads make calls.
  std::atomic<ServiceManager*> override_manager{nullptr};
  // Written in the constructor and then left alone. An empty string means that the section was
  // absent or was read in full.
  std::string load_error;
};

ServiceState& StateOf(Machine& m) { return m.Part<ServiceState>(kServicesSection); }

// The mask drops the top byte, where the generic bits are, and each generic bit is then replaced
// by the rights it stands for. GENERIC_WRITE (0x40000000) becomes 0x0002 | 0x0020 = 0x0022, which
// lets CreateServiceW pass its check.
DWORD MapManagerAccess(DWORD access) {
  DWORD out = access & 0x00FFFFFFu;
  if (access & GENERIC_READ) out |= SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
  if (access & GENERIC_WRITE) out |= SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
  if (access & GENERIC_EXECUTE) out |= SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
  if (access & GENERIC_ALL) out |= SC_MANAGER_ALL_ACCESS;
  return out;
}

// Works as MapManagerAccess does, with service rights. A handle opened with GENERIC_EXECUTE alone
// can start and stop a service but gets ERROR_ACCESS_DENIED from QueryServiceStatus, because the
// query right comes with GENERIC_READ.
DWORD MapServiceAccess(DWORD access) {
  DWORD out = access & 0x00FFFFFFu;
  if (access & GENERIC_READ) {
    out |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS;
  }
  if (access & GENERIC_WRITE) out |= SERVICE_CHANGE_CONFIG;
  if (access & GENERIC_EXECUTE) {
    out |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
  }
  if (access & GENERIC_ALL) out |= SERVICE_ALL_ACCESS;
  return out;
}

// Makes null and empty the same to the caller. Where null must mean "keep the old value", as in
// ChangeServiceConfigW, test the pointer instead.
std::u16string Text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Reads strings laid end to end until an empty one, which the caller must supply since nothing
// else ends the loop. For "A\0BC\0\0" the pointer moves by 2, then by 3, and stops on the last
// zero with two items found.
std::vector<std::u16string> ParseMultiSz(LPCWSTR s) {
  std::vector<std::u16string> out;
  if (!s) return out;
  while (*s) {
    std::u16string item(s);
    // Must come before the move below, which may empty the item and lose its length.
    s += item.size() + 1;
    out.push_back(std::move(item));
  }
  return out;
}

// Compares the whole value, so a driver type combined with any other flag does not count as a
// driver.
bool IsDriverType(DWORD type) { return type == SERVICE_KERNEL_DRIVER || type == SERVICE_FILE_SYSTEM_DRIVER; }

// The interactive flag is allowed on the two process types and refused on drivers: 0x110 masks to
// 0x10 and passes, while 0x101 is not a driver type as it stands and masks to 0x01, which is no
// process type.
bool ValidType(DWORD type) {
  const DWORD base = type & ~SERVICE_INTERACTIVE_PROCESS;
  if (IsDriverType(type)) return true;
  return base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
}

// Relies on the numeric order boot 0, system 1, auto 2, demand 3, disabled 4. Start 1 passes for a
// driver and fails for a process service; 5 fails for both.
bool ValidStart(DWORD type, DWORD start) {
  if (start > SERVICE_DISABLED) return false;
  // Boot and system start are for drivers only.
  return start >= SERVICE_AUTO_START || IsDriverType(type);
}

// The image file that a driver service loads: the last component of its image path.
std::u16string ImageFileName(const std::u16string& path) {
  // Either slash counts as a separator: "drivers\\a.sys" gives "a.sys", a bare "a.sys" comes back
  // whole, and a path ending in a separator gives an empty name.
  const auto cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

std::string ToUtf8(const std::u16string& s) { return KVStringUtils::WStringToUtf8(s); }
std::u16string FromUtf8(const std::string& s) { return KVStringUtils::Utf8ToWString(s); }

template <class T>
T Fail(DWORD error, T value) {
  SetLastError(error);
  return value;
}

// Clears the last error as well, so a caller that reads it after a success does not see the code
// of an earlier failure.
BOOL Succeed() {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// For an entry in use the caller must hold the mutex, so that state and exit code belong together.
// Stop is reported as accepted in the running state alone, so a pending service shows no accepted
// controls.
void FillStatus(const ServiceRecord& r, SERVICE_STATUS* s) {
  s->dwServiceType = r.service_type;
  s->dwCurrentState = r.state;
  s->dwControlsAccepted = r.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  s->dwWin32ExitCode = r.exit_code;
  s->dwServiceSpecificExitCode = 0;
  s->dwCheckPoint = 0;
  s->dwWaitHint = 0;
}

std::vector<BYTE> TextBytes(const std::u16string& s) {
  // One extra unit, zero-filled, is the terminator: "ab" takes (2 + 1) * 2 = 6 bytes.
  std::vector<BYTE> out((s.size() + 1) * 2, 0);
  std::memcpy(out.data(), s.data(), s.size() * 2);
  return out;
}

// The reverse of ParseMultiSz. {"A", "BC"} gives 4 + 6 bytes plus 2 for the closing empty string,
// 12 in all; an empty list gives just those 2 zero bytes.
std::vector<BYTE> MultiSzBytes(const std::vector<std::u16string>& items) {
  std::vector<BYTE> out;
  for (const auto& item : items) {
    auto b = TextBytes(item);
    out.insert(out.end(), b.begin(), b.end());
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

}  // namespace

SimServiceManager::SimServiceManager(Machine& m) : machine_(m), devices_(Devices(m)) {}
SimServiceManager::~SimServiceManager() = default;

// Resolves a handle to its entry if the handle carries the right. The error goes out through the
// pointer, leaving the last error to the caller's Fail. The returned shared pointer keeps the
// entry alive even if another thread closes the handle meanwhile. Takes no lock, so callers lock
// before they touch the record.
std::shared_ptr<ServiceEntry> SimServiceManager::ServiceOf(SC_HANDLE h, DWORD right, DWORD* error) const {
  auto object = machine_.handles().GetAs<ServiceHandle>(reinterpret_cast<HANDLE>(h));
  if (!object) {
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  // Every bit of the wanted right must be present; a partial match is refused.
  if ((object->access & right) != right) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  *error = ERROR_SUCCESS;
  return object->entry;
}

SC_HANDLE SimServiceManager::OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database, DWORD access) {
  // A null or empty machine name means this machine; any other name is refused.
  if (machine_name && machine_name[0]) return Fail<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  // Null picks the default database and the name is compared without regard to case. Unlike the
  // machine name, an empty string does not count as the default.
  if (database && path_text::Upper(database) != u"SERVICESACTIVE") {
    return Fail<SC_HANDLE>(ERROR_DATABASE_DOES_NOT_EXIST, nullptr);
  }
  HANDLE h = machine_.handles().Insert(std::make_shared<ScManagerHandle>(MapManagerAccess(access)));
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<SC_HANDLE>(h);
}

// Checks handle, right and arguments before taking the mutex, then checks for duplicates, fills
// the record, mirrors it and hands out the first handle. The unnamed last argument, the password,
// is ignored.
SC_HANDLE SimServiceManager::CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name,
                                            DWORD access, DWORD service_type, DWORD start_type,
                                            DWORD error_control, LPCWSTR image_path,
                                            LPCWSTR load_order_group, DWORD* tag_id,
                                            LPCWSTR dependencies, LPCWSTR account, LPCWSTR) {
  auto scm = machine_.handles().GetAs<ScManagerHandle>(reinterpret_cast<HANDLE>(manager));
  if (!scm) return Fail<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
  if (!(scm->access & SC_MANAGER_CREATE_SERVICE)) return Fail<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  const std::u16string n = Text(name);
  // The name becomes one component of a registry key path, so a separator in it would change which
  // key is written. 256 characters pass and 257 fail.
  if (n.empty() || n.size() > 256 || n.find_first_of(u"\\/") != std::u16string::npos) {
    return Fail<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  }
  if (!image_path || !image_path[0] || !ValidType(service_type) || !ValidStart(service_type, start_type) ||
      error_control > SERVICE_ERROR_CRITICAL) {
    return Fail<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  }
  const std::u16string group = Text(load_order_group);
  // A tag orders drivers within their group; there is none to give without a group.
  if (tag_id && group.empty()) return Fail<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  const std::u16string display = display_name && display_name[0] ? std::u16string(display_name) : n;

  // Held from the duplicate checks to the end, so two threads cannot both find a name free and
  // create it.
  std::lock_guard<std::mutex> lock(mu_);
  const std::u16string key = path_text::Upper(n);
  // Keys are upper-cased, so "Foo" and "foo" are one service. A service marked for deletion holds
  // its name until it is really removed, and gets its own error code here.
  if (auto it = services_.find(key); it != services_.end()) {
    return Fail<SC_HANDLE>(it->second->record.marked_for_delete ? ERROR_SERVICE_MARKED_FOR_DELETE
                                                                : ERROR_SERVICE_EXISTS,
                           nullptr);
  }
  // A display name may match neither the name nor the display name of another service, ignoring
  // case. With a service "Foo" shown as "Bar", a new one shown as "bar" or "FOO" is refused, and
  // so is one named "Bar" without a display name, since that falls back to its name.
  const std::u16string folded_display = path_text::Upper(display);
  for (const auto& [other_key, other] : services_) {
    if (other_key == folded_display || path_text::Upper(other->record.display_name) == folded_display) {
      return Fail<SC_HANDLE>(ERROR_DUPLICATE_SERVICE_NAME, nullptr);
    }
  }
  auto entry = std::make_shared<ServiceEntry>();
  ServiceRecord& r = entry->record;
  r.name = n;
  r.display_name = display;
  r.service_type = service_type;
  r.start_type = start_type;
  r.error_control = error_control;
  r.image_path = image_path;
  r.load_order_group = group;
  if (tag_id) {
    // One counter serves all groups, so tags differ across groups too and are not numbered from 1
    // within each.
    r.tag_id = next_tag_++;
    *tag_id = r.tag_id;
  }
  r.dependencies = ParseMultiSz(dependencies);
  r.account = Text(account);
  // Counts the handle made below; CloseServiceHandle takes it off again.
  entry->open_handles = 1;
  services_.emplace(key, entry);
  MirrorToRegistry(r);
  HANDLE h = machine_.handles().Insert(std::make_shared<ServiceHandle>(entry, MapServiceAccess(access)));
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<SC_HANDLE>(h);
}

// A service marked for deletion can still be opened while it is in the table, and the new handle
// puts its removal off.
SC_HANDLE SimServiceManager::OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  auto scm = machine_.handles().GetAs<ScManagerHandle>(reinterpret_cast<HANDLE>(manager));
  if (!scm) return Fail<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
  if (!name || !name[0]) return Fail<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = services_.find(path_text::Upper(name));
  if (it == services_.end()) return Fail<SC_HANDLE>(ERROR_SERVICE_DOES_NOT_EXIST, nullptr);
  ++it->second->open_handles;
  HANDLE h = machine_.handles().Insert(std::make_shared<ServiceHandle>(it->second, MapServiceAccess(access)));
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<SC_HANDLE>(h);
}

BOOL SimServiceManager::QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  DWORD error = 0;
  auto entry = ServiceOf(service, SERVICE_QUERY_STATUS, &error);
  if (!entry) return Fail<BOOL>(error, FALSE);
  if (!status) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  std::lock_guard<std::mutex> lock(mu_);
  FillStatus(entry->record, status);
  return Succeed();
}

// Written for the usual two calls: the needed size is stored before the buffer is checked, so a
// call with a null buffer fails with ERROR_INSUFFICIENT_BUFFER yet tells the caller what to
// allocate.
BOOL SimServiceManager::QueryServiceStatusEx(SC_HANDLE service, DWORD level, BYTE* buffer, DWORD size,
                                             DWORD* needed) {
  DWORD error = 0;
  auto entry = ServiceOf(service, SERVICE_QUERY_STATUS, &error);
  if (!entry) return Fail<BOOL>(error, FALSE);
  if (level != SC_STATUS_PROCESS_INFO) return Fail<BOOL>(ERROR_INVALID_LEVEL, FALSE);
  if (!needed) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  *needed = sizeof(SERVICE_STATUS_PROCESS);
  if (!buffer || size < sizeof(SERVICE_STATUS_PROCESS)) return Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
  SERVICE_STATUS plain;
  {
    std::lock_guard<std::mutex> lock(mu_);
    FillStatus(entry->record, &plain);
  }
  SERVICE_STATUS_PROCESS full{};
  // The larger struct begins with the same seven DWORDs, so 28 bytes carry over as they are and
  // the process id and flags remain. The result is built locally and copied out as bytes because
  // the caller's buffer need not be aligned.
  std::memcpy(&full, &plain, sizeof(plain));
  full.dwProcessId = 0;  // drivers run in no process
  full.dwServiceFlags = 0;
  std::memcpy(buffer, &full, sizeof(full));
  return Succeed();
}

// Packs the fixed struct and its five texts into one caller buffer, with the struct's pointers
// aimed at the texts behind it. They are valid as long as that buffer is, and copying it elsewhere
// does not adjust them.
BOOL SimServiceManager::QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size,
                                            DWORD* needed) {
  DWORD error = 0;
  auto entry = ServiceOf(service, SERVICE_QUERY_CONFIG, &error);
  if (!entry) return Fail<BOOL>(error, FALSE);
  if (!needed) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // A copy taken under the mutex, so the size computed and the texts written come from the same
  // configuration even if another thread changes it.
  ServiceRecord r;
  {
    std::lock_guard<std::mutex> lock(mu_);
    r = entry->record;
  }
  // The order here fixes the indexes used for places[] below; change both together.
  const std::vector<BYTE> texts[5] = {TextBytes(r.image_path), TextBytes(r.load_order_group),
                                      MultiSzBytes(r.dependencies), TextBytes(r.account),
                                      TextBytes(r.display_name)};
  // For image path "a.sys", display name "a" and all else empty, the texts add 12 + 2 + 2 + 2 + 4
  // = 22 bytes to the struct.
  std::size_t total = sizeof(QUERY_SERVICE_CONFIGW);
  for (const auto& t : texts) total += t.size();
  *needed = static_cast<DWORD>(total);
  if (!config || size < total) return Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
  BYTE* base = reinterpret_cast<BYTE*>(config);
  std::size_t at = sizeof(QUERY_SERVICE_CONFIGW);
  LPWSTR places[5];
  for (int i = 0; i < 5; ++i) {
    std::memcpy(base + at, texts[i].data(), texts[i].size());
    places[i] = reinterpret_cast<LPWSTR>(base + at);
    at += texts[i].size();
  }
  config->dwServiceType = r.service_type;
  config->dwStartType = r.start_type;
  config->dwErrorControl = r.error_control;
  config->lpBinaryPathName = places[0];
  config->lpLoadOrderGroup = places[1];
  config->dwTagId = r.tag_id;
  config->lpDependencies = places[2];
  config->lpServiceStartName = places[3];
  config->lpDisplayName = places[4];
  return Succeed();
}

// Merges the given fields into a copy of the record, checks the result as a whole and stores it,
// so a refused change leaves the service untouched. SERVICE_NO_CHANGE and null keep a field, while
// an empty group, dependency list or account clears it. The password is ignored.
BOOL SimServiceManager::ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type,
                                             DWORD error_control, LPCWSTR image_path,
                                             LPCWSTR load_order_group, DWORD* tag_id,
                                             LPCWSTR dependencies, LPCWSTR account, LPCWSTR,
                                             LPCWSTR display_name) {
  DWORD error = 0;
  auto entry = ServiceOf(service, SERVICE_CHANGE_CONFIG, &error);
  if (!entry) return Fail<BOOL>(error, FALSE);
  std::lock_guard<std::mutex> lock(mu_);
  ServiceRecord r = entry->record;
  if (r.marked_for_delete) return Fail<BOOL>(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  if (service_type != SERVICE_NO_CHANGE) r.service_type = service_type;
  if (start_type != SERVICE_NO_CHANGE) r.start_type = start_type;
  if (error_control != SERVICE_NO_CHANGE) r.error_control = error_control;
  if (image_path) r.image_path = image_path;
  if (load_order_group) r.load_order_group = load_order_group;
  if (dependencies) r.dependencies = ParseMultiSz(dependencies);
  if (account) r.account = account;
  // An empty display name resets it to the service name, as in CreateServiceW.
  if (display_name) r.display_name = display_name[0] ? std::u16string(display_name) : r.name;
  // Checked after the merge because the fields depend on each other: turning a boot-start driver
  // into a process service without also giving a new start type fails here.
  if (!ValidType(r.service_type) || !ValidStart(r.service_type, r.start_type) ||
      r.error_control > SERVICE_ERROR_CRITICAL || r.image_path.empty() ||
      (tag_id && r.load_order_group.empty())) {
    return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (tag_id) {
    // A service that already has a tag keeps it and gets the same number back. This follows the
    // checks, so a refused call uses up no tag.
    if (r.tag_id == 0) r.tag_id = next_tag_++;
    *tag_id = r.tag_id;
  }
  // The copy also carries state and exit code. Writing them back is harmless because the mutex has
  // been held since the copy was made.
  entry->record = r;
  MirrorToRegistry(r);
  return Succeed();
}

// Runs in three steps: check and reserve under the mutex, load the driver without it, then lock
// again to record the outcome. The start arguments are ignored.
BOOL SimServiceManager::StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) {
  DWORD error = 0;
  auto entry = ServiceOf(service, SERVICE_START, &error);
  if (!entry) return Fail<BOOL>(error, FALSE);
  std::shared_ptr<DriverImage> image;
  std::u16string name;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ServiceRecord& r = entry->record;
    if (r.marked_for_delete) return Fail<BOOL>(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
    if (r.start_type == SERVICE_DISABLED) return Fail<BOOL>(ERROR_SERVICE_DISABLED, FALSE);
    // The pending states land here as well, which keeps a second start out while the first is
    // still loading.
    if (r.state != SERVICE_STOPPED) return Fail<BOOL>(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
    // A process service has no code to run here: it is simply marked running, and its entry keeps
    // no image, which ControlService later relies on.
    if (!IsDriverType(r.service_type)) {
      r.state = SERVICE_RUNNING;
      r.exit_code = 0;
      return Succeed();
    }
    image = devices_.FindDriverImage(ImageFileName(r.image_path));
    // The service stays stopped, and the exit code shows the reason to later status queries.
    if (!image) {
      r.exit_code = ERROR_FILE_NOT_FOUND;
      return Fail<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
    }
    // Reserves the service while the mutex is released: other starts are refused, ControlService
    // reports it as not active, and FinishDeleteLocked leaves it alone because it is not stopped.
    r.state = SERVICE_START_PENDING;
    name = r.name;
  }
  // The driver runs its load without the manager's lock: it creates devices, and may take as
  // long as it likes.
  const DWORD loaded = image->Load(name);
  std::lock_guard<std::mutex> lock(mu_);
  ServiceRecord& r = entry->record;
  if (loaded != ERROR_SUCCESS) {
    r.state = SERVICE_STOPPED;
    r.exit_code = loaded;
    return Fail<BOOL>(loaded, FALSE);
  }
  r.state = SERVICE_RUNNING;
  r.exit_code = 0;
  // Stored once the load has succeeded, so an image found here is one that ControlService has to
  // unload.
  entry->loaded = std::move(image);
  return Succeed();
}

// Handles stop and interrogate. A driver is stopped in the same three steps as in StartServiceW, a
// process service at once under the mutex.
BOOL SimServiceManager::ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  DWORD error = 0;
  // Any control other than stop is checked against the interrogate right first, so an unsupported
  // control on a handle without that right reports ERROR_ACCESS_DENIED.
  const DWORD right = control == SERVICE_CONTROL_STOP ? SERVICE_STOP : SERVICE_INTERROGATE;
  auto entry = ServiceOf(service, right, &error);
  if (!entry) return Fail<BOOL>(error, FALSE);
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE) {
    return Fail<BOOL>(ERROR_INVALID_SERVICE_CONTROL, FALSE);
  }
  std::shared_ptr<DriverImage> image;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ServiceRecord& r = entry->record;
    // Filled before the state check, so the caller gets the current status even when the call
    // fails with ERROR_SERVICE_NOT_ACTIVE.
    if (status) FillStatus(r, status);
    if (r.state != SERVICE_RUNNING) return Fail<BOOL>(ERROR_SERVICE_NOT_ACTIVE, FALSE);
    if (control == SERVICE_CONTROL_INTERROGATE) return Succeed();
    if (!entry->loaded) {
      r.state = SERVICE_STOPPED;
      if (status) FillStatus(r, status);
      FinishDeleteLocked(entry);
      return Succeed();
    }
    // The local pointer keeps the image alive during the unlocked unload, and the pending state
    // turns away other starts and stops until it ends.
    image = entry->loaded;
    r.state = SERVICE_STOP_PENDING;
  }
  const DWORD unloaded = image->Unload();
  std::lock_guard<std::mutex> lock(mu_);
  ServiceRecord& r = entry->record;
  // A driver may refuse to unload. The entry still holds the image, so going back to running
  // restores what was there before and a later stop can try again.
  if (unloaded != ERROR_SUCCESS) {
    r.state = SERVICE_RUNNING;
    if (status) FillStatus(r, status);
    return Fail<BOOL>(unloaded, FALSE);
  }
  // The state must be set before FinishDeleteLocked runs, since that removes stopped services
  // alone.
  r.state = SERVICE_STOPPED;
  entry->loaded.reset();
  if (status) FillStatus(r, status);
  FinishDeleteLocked(entry);
  return Succeed();
}

// Marks the service; the handle used for the call is itself counted, so removal normally waits
// until it is closed.
BOOL SimServiceManager::DeleteService(SC_HANDLE service) {
  DWORD error = 0;
  auto entry = ServiceOf(service, SERVICE_DELETE_ACCESS, &error);
  if (!entry) return Fail<BOOL>(error, FALSE);
  std::lock_guard<std::mutex> lock(mu_);
  if (entry->record.marked_for_delete || entry->removed) {
    return Fail<BOOL>(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  }
  entry->record.marked_for_delete = true;
  MarkDeletedInRegistry(entry->record.name);
  // Finishes the job at once if another thread closed the last handle after ServiceOf had returned
  // the entry.
  FinishDeleteLocked(entry);
  return Succeed();
}

BOOL SimServiceManager::CloseServiceHandle(SC_HANDLE handle) {
  const HANDLE h = reinterpret_cast<HANDLE>(handle);
  HandleTable& table = machine_.handles();
  // Manager handles are not counted anywhere, so closing one needs neither the mutex nor a
  // deletion check.
  if (table.GetAs<ScManagerHandle>(h)) {
    table.Close(h);
    return Succeed();
  }
  auto object = table.GetAs<ServiceHandle>(h);
  // The object is fetched before the close so that its entry can still be reached afterwards. If
  // the table refuses the close, the count is left alone, so two threads closing one handle do not
  // both lower it.
  if (!object || !table.Close(h)) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  std::lock_guard<std::mutex> lock(mu_);
  if (object->entry->open_handles > 0) --object->entry->open_handles;
  FinishDeleteLocked(object->entry);
  return Succeed();
}

// The caller must hold the mutex. Called after each event that can meet the last condition: the
// mark, a handle closing, a stop. It returns quietly while any condition is missing. Callers pass
// a pointer they hold themselves, so the reference stays valid when the table's own copy is
// erased.
void SimServiceManager::FinishDeleteLocked(const std::shared_ptr<ServiceEntry>& entry) {
  if (!entry->record.marked_for_delete || entry->removed || entry->open_handles > 0 ||
      entry->record.state != SERVICE_STOPPED) {
    return;
  }
  entry->removed = true;
  services_.erase(path_text::Upper(entry->record.name));
  RemoveFromRegistry(entry->record.name);
}

// Writes the configuration to the service's registry key. This is best effort: if the key cannot
// be opened or created the call returns silently and the table still holds the change. State, exit
// code and account are not written.
void SimServiceManager::MirrorToRegistry(const ServiceRecord& r) {
  Registry& reg = machine_.registry();
  std::shared_ptr<RegistryKey> hklm, key;
  bool created = false;
  if (reg.OpenPredefinedKey(HKEY_LOCAL_MACHINE, &hklm) != ERROR_SUCCESS) return;
  if (reg.CreateKey(*hklm, std::u16string(kServicesKey) + r.name, RegistryView::kNative, &key, &created) !=
      ERROR_SUCCESS) {
    return;
  }
  auto set_dword = [&](const char16_t* name, DWORD v) {
    reg.SetValue(*key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
  };
  auto set_text = [&](const char16_t* name, DWORD type, const std::vector<BYTE>& bytes) {
    reg.SetValue(*key, name, type, bytes.data(), bytes.size());
  };
  set_dword(u"Type", r.service_type);
  set_dword(u"Start", r.start_type);
  set_dword(u"ErrorControl", r.error_control);
  set_text(u"ImagePath", REG_EXPAND_SZ, TextBytes(r.image_path));
  set_text(u"DisplayName", REG_SZ, TextBytes(r.display_name));
  // Deletes the value when there is no group, since otherwise the one from an earlier
  // configuration would remain. Dependencies are treated the same way below.
  if (r.load_order_group.empty()) {
    reg.DeleteValue(*key, u"Group");
  } else {
    set_text(u"Group", REG_SZ, TextBytes(r.load_order_group));
  }
  // Zero means that no tag was assigned, so none is written.
  if (r.tag_id != 0) set_dword(u"Tag", r.tag_id);
  if (r.dependencies.empty()) {
    reg.DeleteValue(*key, u"DependOnService");
  } else {
    set_text(u"DependOnService", REG_MULTI_SZ, MultiSzBytes(r.dependencies));
  }
}

void SimServiceManager::MarkDeletedInRegistry(const std::u16string& name) {
  Registry& reg = machine_.registry();
  std::shared_ptr<RegistryKey> hklm, key;
  if (reg.OpenPredefinedKey(HKEY_LOCAL_MACHINE, &hklm) != ERROR_SUCCESS) return;
  // Opens and does not create, so a service without a key does not gain one just to hold the flag.
  if (reg.OpenKey(*hklm, std::u16string(kServicesKey) + name, RegistryView::kNative, &key) != ERROR_SUCCESS) {
    return;
  }
  // LoadProfile looks for the presence of this value and not at its number.
  const DWORD one = 1;
  reg.SetValue(*key, u"DeleteFlag", REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
}

void SimServiceManager::RemoveFromRegistry(const std::u16string& name) {
  Registry& reg = machine_.registry();
  std::shared_ptr<RegistryKey> hklm;
  if (reg.OpenPredefinedKey(HKEY_LOCAL_MACHINE, &hklm) != ERROR_SUCCESS) return;
  // The joined string is a temporary that lives until the call returns, which is long enough for
  // the view onto it.
  reg.DeleteTree(*hklm, std::u16string_view(std::u16string(kServicesKey) + name), RegistryView::kNative);
}

// Copies the record out, so the caller can read it without the mutex. A null pointer turns this
// into a test for existence.
bool SimServiceManager::Lookup(const std::u16string& name, ServiceRecord* out) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = services_.find(path_text::Upper(name));
  if (it == services_.end()) return false;
  if (out) *out = it->second->record;
  return true;
}

// Gives the names as they were created, not the upper-cased keys, in no particular order.
std::vector<std::u16string> SimServiceManager::ServiceNames() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::u16string> out;
  for (const auto& [key, entry] : services_) out.push_back(entry->record.name);
  return out;
}

// Reads the section into local tables, settles the marked services and then swaps the result in
// under the mutex. Bad input throws before the swap, so the current table stays as it was.
void SimServiceManager::LoadProfile(const nlohmann::json& section) {
  if (!section.is_object()) throw std::runtime_error("services: the section is not an object");
  std::unordered_map<std::u16string, std::shared_ptr<ServiceEntry>> loaded;
  std::vector<std::shared_ptr<ServiceEntry>> marked;
  DWORD next_tag = 1;
  for (auto it = section.begin(); it != section.end(); ++it) {
    const std::string& name = it.key();
    const nlohmann::json& s = it.value();
    // Builds the exception with the service's name in it; the caller throws it.
    auto bad = [&](const char* what) { return std::runtime_error("services: " + name + ": " + what); };
    if (!s.is_object()) throw bad("not an object");
    auto entry = std::make_shared<ServiceEntry>();
    ServiceRecord& r = entry->record;
    // A missing image path or a value of the wrong JSON type throws from the library without
    // saying which service it was, so it is caught and rethrown with the name. The image path is
    // the one required field; the others have defaults.
    try {
      r.name = FromUtf8(name);
      r.image_path = FromUtf8(s.at("image_path").get<std::string>());
      r.display_name = FromUtf8(s.value("display_name", name));
      r.service_type = s.value("type", SERVICE_KERNEL_DRIVER);
      r.start_type = s.value("start", SERVICE_DEMAND_START);
      r.error_control = s.value("error_control", SERVICE_ERROR_NORMAL);
      r.load_order_group = FromUtf8(s.value("group", std::string()));
      r.tag_id = s.value("tag", DWORD{0});
      for (const auto& d : s.value("dependencies", nlohmann::json::array())) {
        r.dependencies.push_back(FromUtf8(d.get<std::string>()));
      }
      r.account = FromUtf8(s.value("account", std::string()));
      r.marked_for_delete = s.value("marked_for_delete", false);
    } catch (const nlohmann::json::exception& e) {
      throw bad(e.what());
    }
    if (r.name.empty() || r.image_path.empty() || !ValidType(r.service_type) ||
        !ValidStart(r.service_type, r.start_type) || r.error_control > SERVICE_ERROR_CRITICAL) {
      throw bad("invalid name, image path, type, start type or error control");
    }
    // JSON keys differ by case but table keys do not, so "Foo" and "foo" in one section are
    // refused here.
    if (!loaded.emplace(path_text::Upper(r.name), entry).second) throw bad("named twice");
    // Keeps the counter above every tag read: tags 3 and 7 make the next one 8, and with no tags
    // it stays at 1.
    if (r.tag_id >= next_tag) next_tag = r.tag_id + 1;
    if (r.marked_for_delete) marked.push_back(entry);
  }

  // A boot settles the services marked for deletion from what their registry keys say now.
  Registry& reg = machine_.registry();
  std::shared_ptr<RegistryKey> hklm;
  const bool have_hklm = reg.OpenPredefinedKey(HKEY_LOCAL_MACHINE, &hklm) == ERROR_SUCCESS;
  // Services dropped below whose keys still exist. The keys are deleted after the new table is in
  // place.
  std::vector<std::u16string> gone;
  for (const auto& entry : marked) {
    ServiceRecord& r = entry->record;
    std::shared_ptr<RegistryKey> key;
    const bool have_key = have_hklm && reg.OpenKey(*hklm, std::u16string(kServicesKey) + r.name,
                                                   RegistryView::kNative, &key) == ERROR_SUCCESS;
    RegistryValue flag;
    // A missing key or a present flag drops the service. A key without the flag means the mark was
    // withdrawn, and the service stays.
    if (!have_key || reg.QueryValue(*key, u"DeleteFlag", &flag) == ERROR_SUCCESS) {
      loaded.erase(path_text::Upper(r.name));
      if (have_key) gone.push_back(r.name);
      continue;
    }
    // A service that stays takes its image path and start type from the registry where those are
    // usable, and otherwise keeps the profile's.
    r.marked_for_delete = false;
    RegistryValue v;
    // At least one whole character is needed, and an odd last byte is ignored: 7 bytes give 3
    // characters.
    if (reg.QueryValue(*key, u"ImagePath", &v) == ERROR_SUCCESS && v.data.size() >= 2) {
      std::u16string path(v.data.size() / 2, u'\0');
      std::memcpy(path.data(), v.data.data(), path.size() * 2);
      // Cuts at the first zero, which drops the stored terminator and anything after it. A value
      // stored without a terminator keeps its full length.
      path.resize(std::char_traits<char16_t>::length(path.c_str()));
      // "\??\" names the Win32 path in the object manager's form.
      if (path.rfind(u"\\??\\", 0) == 0) path.erase(0, 4);
      if (!path.empty()) r.image_path = path;
    }
    if (reg.QueryValue(*key, u"Start", &v) == ERROR_SUCCESS && v.type == REG_DWORD && v.data.size() == 4) {
      DWORD start = 0;
      std::memcpy(&start, v.data.data(), 4);
      // A start type that does not suit the service type, such as boot start for a process
      // service, is passed over.
      if (ValidStart(r.service_type, start)) r.start_type = start;
    }
  }

  std::lock_guard<std::mutex> lock(mu_);
  // Handles to the old entries may still be open. Without this mark, closing one could make
  // FinishDeleteLocked erase a new service of the same name.
  for (auto& [key, entry] : services_) entry->removed = true;
  services_ = std::move(loaded);
  next_tag_ = next_tag;
  for (const auto& name : gone) RemoveFromRegistry(name);
}

// Replaces whatever the section held. State, exit code and open handles are not saved, so a
// running service is not recorded as running. Field names must match those LoadProfile reads.
void SimServiceManager::SaveProfile(nlohmann::json& section) const {
  section = nlohmann::json::object();
  std::lock_guard<std::mutex> lock(mu_);
  // Services marked for deletion are saved with their mark, which is how the next load knows to
  // settle them.
  for (const auto& [key, entry] : services_) {
    const ServiceRecord& r = entry->record;
    nlohmann::json deps = nlohmann::json::array();
    for (const auto& d : r.dependencies) deps.push_back(ToUtf8(d));
    section[ToUtf8(r.name)] = {{"display_name", ToUtf8(r.display_name)},
                               {"type", r.service_type},
                               {"start", r.start_type},
                               {"error_control", r.error_control},
                               {"image_path", ToUtf8(r.image_path)},
                               {"group", ToUtf8(r.load_order_group)},
                               {"tag", r.tag_id},
                               {"dependencies", deps},
                               {"account", ToUtf8(r.account)},
                               {"marked_for_delete", r.marked_for_delete}};
  }
}

// The override is read on every call, so setting or clearing it takes effect from the next service
// call on.
ServiceManager& Services(Machine& m) {
  ServiceState& s = StateOf(m);
  ServiceManager* o = s.override_manager.load();
  return o ? *o : s.sim;
}

// Returns the simulation even while an override is set.
SimServiceManager& SimServices(Machine& m) { return StateOf(m).sim; }

std::string ServicesProfileError(Machine& m) { return StateOf(m).load_error; }

// Null brings the simulation back.
void SetServiceManagerOverride(Machine& m, ServiceManager* override) { StateOf(m).override_manager.store(override); }

// Like the functions below, looks up the manager anew on each call, so a handle goes to whichever
// manager is in place at that moment and not to the one that issued it.
SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database, DWORD access) {
  return Services(CurrentMachine()).OpenSCManagerW(machine_name, database, access);
}
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD access,
                         DWORD service_type, DWORD start_type, DWORD error_control, LPCWSTR image_path,
                         LPCWSTR load_order_group, DWORD* tag_id, LPCWSTR dependencies, LPCWSTR account,
                         LPCWSTR password) {
  // The password is passed on for an override to use, although the simulation ignores it.
  return Services(CurrentMachine())
      .CreateServiceW(manager, name, display_name, access, service_type, start_type, error_control,
                      image_path, load_order_group, tag_id, dependencies, account, password);
}
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  return Services(CurrentMachine()).OpenServiceW(manager, name, access);
}
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  return Services(CurrentMachine()).QueryServiceStatus(service, status);
}
BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
  return Services(CurrentMachine()).QueryServiceStatusEx(service, level, buffer, size, needed);
}
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size, DWORD* needed) {
  return Services(CurrentMachine()).QueryServiceConfigW(service, config, size, needed);
}
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                          LPCWSTR image_path, LPCWSTR load_order_group, DWORD* tag_id,
                          LPCWSTR dependencies, LPCWSTR account, LPCWSTR password,
                          LPCWSTR display_name) {
  return Services(CurrentMachine())
      .ChangeServiceConfigW(service, service_type, start_type, error_control, image_path, load_order_group,
                            tag_id, dependencies, account, password, display_name);
}
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) {
  // The arguments reach an override as given; the simulation does not use them.
  return Services(CurrentMachine()).StartServiceW(service, argc, argv);
}
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  return Services(CurrentMachine()).ControlService(service, control, status);
}
BOOL DeleteService(SC_HANDLE service) { return Services(CurrentMachine()).DeleteService(service); }
BOOL CloseServiceHandle(SC_HANDLE handle) { return Services(CurrentMachine()).CloseServiceHandle(handle); }

}  // namespace win
