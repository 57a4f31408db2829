// The service control manager of the simulated machine: create, open, query, reconfigure, start,
// stop and delete services (marked for deletion while handles are open); starting a kernel-driver
// service loads the driver image registered for its file, which makes the driver's devices appear.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/win/types.h"

namespace win {

class DeviceNamespace;
class Machine;

// Access rights of the manager.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
// Access rights of a service.
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_DELETE_ACCESS = DELETE;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// Service types.
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x02;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;
// Start types.
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
// Error control.
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_SEVERE = 2;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;
// ChangeServiceConfigW: keep this value.
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFFu;

// Current states.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
// Controls and the controls a service accepts.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_ACCEPT_STOP = 1;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};

// QueryServiceStatusEx's only level.
constexpr DWORD SC_STATUS_PROCESS_INFO = 0;

// The configuration record; its texts lie in the caller's buffer behind the record.
struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};

// The service control manager concern. Every operation has the Windows call's contract: null
// (or FALSE) with the thread's last error set on failure, the last error 0 on success; an
// SC_HANDLE of another kind, or closed, is ERROR_INVALID_HANDLE; a handle opened without the
// right for an operation is ERROR_ACCESS_DENIED. Service names compare without regard to ASCII
// case. Thread-safe.
class ServiceManager {
 public:
  ServiceManager() = default;
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;
  virtual ~ServiceManager() = default;

  // `machine_name` null or empty (this machine); `database` null or "ServicesActive"
  // (ERROR_DATABASE_DOES_NOT_EXIST otherwise).
  virtual SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database, DWORD access) = 0;
  // A new service, stopped. ERROR_SERVICE_EXISTS when the name is taken,
  // ERROR_SERVICE_MARKED_FOR_DELETE when it is taken by a service marked for deletion,
  // ERROR_DUPLICATE_SERVICE_NAME when the display name is another service's name or display
  // name, ERROR_INVALID_NAME for an empty name or one with a slash, ERROR_INVALID_PARAMETER for
  // a missing image path or an invalid type, start type or error control. `dependencies` is a
  // list of names each ended by a NUL, ended by one more NUL (or null).
  virtual SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD access,
                                   DWORD service_type, DWORD start_type, DWORD error_control,
                                   LPCWSTR image_path, LPCWSTR load_order_group, DWORD* tag_id,
                                   LPCWSTR dependencies, LPCWSTR account, LPCWSTR password) = 0;
  // ERROR_SERVICE_DOES_NOT_EXIST when there is no such service (a service marked for deletion
  // still opens).
  virtual SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) = 0;
  virtual BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) = 0;
  // ERROR_INVALID_LEVEL for a level other than SC_STATUS_PROCESS_INFO; ERROR_INSUFFICIENT_BUFFER
  // with `*needed` when `size` is short.
  virtual BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD level, BYTE* buffer, DWORD size,
                                    DWORD* needed) = 0;
  // ERROR_INSUFFICIENT_BUFFER with `*needed` (the record and its texts) when `size` is short.
  virtual BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size,
                                   DWORD* needed) = 0;
  // SERVICE_NO_CHANGE and null arguments keep the current values. ERROR_SERVICE_MARKED_FOR_DELETE
  // for a service marked for deletion.
  virtual BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type,
                                    DWORD error_control, LPCWSTR image_path, LPCWSTR load_order_group,
                                    DWORD* tag_id, LPCWSTR dependencies, LPCWSTR account,
                                    LPCWSTR password, LPCWSTR display_name) = 0;
  // A kernel or file-system driver loads the image registered for its image file's name
  // (ERROR_FILE_NOT_FOUND when none is) and fails with the image's own error; other services just
  // run. ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED, ERROR_SERVICE_MARKED_FOR_DELETE.
  virtual BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) = 0;
  // SERVICE_CONTROL_STOP (unloads a driver; its refusal is the error) and
  // SERVICE_CONTROL_INTERROGATE; ERROR_SERVICE_NOT_ACTIVE when stopped,
  // ERROR_INVALID_SERVICE_CONTROL for other controls. `*status` gets the status after the call.
  virtual BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) = 0;
  // Marks the service for deletion; it goes once it is stopped and its last handle is closed.
  // ERROR_SERVICE_MARKED_FOR_DELETE when it is marked already.
  virtual BOOL DeleteService(SC_HANDLE service) = 0;
  virtual BOOL CloseServiceHandle(SC_HANDLE handle) = 0;
};

// Forwards every call to another ServiceManager, so that a test overrides only the call it wants
// to fail. The target must outlive the wrapper.
class ServiceManagerWrapper : public ServiceManager {
 public:
  explicit ServiceManagerWrapper(ServiceManager* target) : target_(target) {}
  ServiceManager* target() const { return target_; }

  SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database, DWORD access) override {
    return target_->OpenSCManagerW(machine_name, database, access);
  }
  SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD access,
                           DWORD service_type, DWORD start_type, DWORD error_control,
                           LPCWSTR image_path, LPCWSTR load_order_group, DWORD* tag_id,
                           LPCWSTR dependencies, LPCWSTR account, LPCWSTR password) override {
    return target_->CreateServiceW(manager, name, display_name, access, service_type, start_type,
                                   error_control, image_path, load_order_group, tag_id, dependencies,
                                   account, password);
  }
  SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) override {
    return target_->OpenServiceW(manager, name, access);
  }
  BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) override {
    return target_->QueryServiceStatus(service, status);
  }
  BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD level, BYTE* buffer, DWORD size,
                            DWORD* needed) override {
    return target_->QueryServiceStatusEx(service, level, buffer, size, needed);
  }
  BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size,
                           DWORD* needed) override {
    return target_->QueryServiceConfigW(service, config, size, needed);
  }
  BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type,
                            DWORD error_control, LPCWSTR image_path, LPCWSTR load_order_group,
                            DWORD* tag_id, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password,
                            LPCWSTR display_name) override {
    return target_->ChangeServiceConfigW(service, service_type, start_type, error_control, image_path,
                                         load_order_group, tag_id, dependencies, account, password,
                                         display_name);
  }
  BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) override {
    return target_->StartServiceW(service, argc, argv);
  }
  BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) override {
    return target_->ControlService(service, control, status);
  }
  BOOL DeleteService(SC_HANDLE service) override { return target_->DeleteService(service); }
  BOOL CloseServiceHandle(SC_HANDLE handle) override { return target_->CloseServiceHandle(handle); }

 private:
  ServiceManager* target_;
};

// One service as the simulation keeps it.
struct ServiceRecord {
  std::u16string name;
  std::u16string display_name;
  DWORD service_type = SERVICE_KERNEL_DRIVER;
  DWORD start_type = SERVICE_DEMAND_START;
  DWORD error_control = SERVICE_ERROR_NORMAL;
  std::u16string image_path;
  std::u16string load_order_group;
  DWORD tag_id = 0;
  std::vector<std::u16string> dependencies;
  std::u16string account;
  DWORD state = SERVICE_STOPPED;
  DWORD exit_code = 0;
  bool marked_for_delete = false;
};

struct ServiceEntry;

// The simulation. Handles live in the machine's handle table. Each service is mirrored into the
// registry key "SYSTEM\CurrentControlSet\Services\<name>" of HKLM (Type, Start, ErrorControl,
// ImagePath, DisplayName, Group, DependOnService; DeleteFlag once marked for deletion), and the
// key is deleted with the service.
//
// Profile section "services": an object from service names to their configuration,
//   {"RKKSP": {"display_name": "RKKSP", "type": 1, "start": 1, "error_control": 0,
//              "image_path": "C:\\Program Files\\Varnholt\\RKKSP.sys", "group": "",
//              "tag": 0, "dependencies": [], "account": "", "marked_for_delete": false}}
// (only "image_path" is required). Loading is a boot: every service comes up stopped, and a
// service that was marked for deletion is gone when its registry key still has "DeleteFlag",
// otherwise it stays, unmarked, with the "ImagePath" and "Start" of its key.
class SimServiceManager final : public ServiceManager {
 public:
  explicit SimServiceManager(Machine& m);
  ~SimServiceManager() override;

  // Replaces the database with the section's services. Throws std::runtime_error naming the
  // service when the section is malformed, and then changes nothing.
  void LoadProfile(const nlohmann::json& section);
  void SaveProfile(nlohmann::json& section) const;

  // A copy of a service's record (false when there is none); for tests and tools.
  bool Lookup(const std::u16string& name, ServiceRecord* out) const;
  std::vector<std::u16string> ServiceNames() const;

  SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database, DWORD access) override;
  SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD access,
                           DWORD service_type, DWORD start_type, DWORD error_control,
                           LPCWSTR image_path, LPCWSTR load_order_group, DWORD* tag_id,
                           LPCWSTR dependencies, LPCWSTR account, LPCWSTR password) override;
  SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) override;
  BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) override;
  BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD level, BYTE* buffer, DWORD size,
                            DWORD* needed) override;
  BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size,
                           DWORD* needed) override;
  BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type,
                            DWORD error_control, LPCWSTR image_path, LPCWSTR load_order_group,
                            DWORD* tag_id, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password,
                            LPCWSTR display_name) override;
  BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) override;
  BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) override;
  BOOL DeleteService(SC_HANDLE service) override;
  BOOL CloseServiceHandle(SC_HANDLE handle) override;

 private:
  std::shared_ptr<ServiceEntry> ServiceOf(SC_HANDLE h, DWORD right, DWORD* error) const;
  // Removes a marked service once nothing holds it (lock held).
  void FinishDeleteLocked(const std::shared_ptr<ServiceEntry>& entry);
  void MirrorToRegistry(const ServiceRecord& r);
  void MarkDeletedInRegistry(const std::u16string& name);
  void RemoveFromRegistry(const std::u16string& name);

  Machine& machine_;
  // Found once: a start looks its driver image up under the manager's lock, and the machine's
  // parts must not be reached from under it (a profile save holds the parts' lock while it
  // asks this manager for its section).
  DeviceNamespace& devices_;
  mutable std::mutex mu_;
  std::unordered_map<std::u16string, std::shared_ptr<ServiceEntry>> services_;  // by folded name
  DWORD next_tag_ = 1;
};

// The active service manager of machine `m` (the simulation, unless a test installed an
// override, usually a wrapper of it; null sets it back) and the simulation itself. The
// simulation is the machine part "services": built on first use, it loads the "services" section
// of the profile `m` was loaded from, and the machine's save writes it back. A malformed section
// leaves the database empty and is kept as it was on save.
ServiceManager& Services(Machine& m);
SimServiceManager& SimServices(Machine& m);
void SetServiceManagerOverride(Machine& m, ServiceManager* override);
// Why the profile's "services" section was not loaded; empty when it was, or when there was none.
std::string ServicesProfileError(Machine& m);

// The Windows calls, on the current machine's active service manager.
SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database, DWORD access);
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD access,
                         DWORD service_type, DWORD start_type, DWORD error_control, LPCWSTR image_path,
                         LPCWSTR load_order_group, DWORD* tag_id, LPCWSTR dependencies, LPCWSTR account,
                         LPCWSTR password);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD level, BYTE* buffer, DWORD size, DWORD* needed);
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size, DWORD* needed);
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                          LPCWSTR image_path, LPCWSTR load_order_group, DWORD* tag_id,
                          LPCWSTR dependencies, LPCWSTR account, LPCWSTR password,
                          LPCWSTR display_name);
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

}  // namespace win
