/*
 * Opens, talks to and removes the kernel-protect device, installing its driver service when the
 * device cannot be opened directly. Opening, control requests and removal all work on one device
 * handle, for which both null and INVALID_HANDLE_VALUE mean closed. The service manager is used
 * only to install, start, stop or delete the driver.
 */
#include "drivers/driver_control.h"

#include <cstdio>
#include <string>

#include "drivers/kernel_protect_ioctl.h"
#include "platform/win/devices.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/os_version.h"
#include "platform/win/registry.h"
#include "platform/win/services.h"

namespace {

// The camera-protection service, whose key holds the hang count that a kernel-protect start
// clears.
const char16_t kCameraServiceKey[] = u"SYSTEM\\CurrentControlSet\\services\\DERUR";
const char16_t kHangCountValue[] = u"HungTimes_1";

// Best effort: any registry failure is ignored and does not stop the device from being opened.
void ClearHangCount() {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kCameraServiceKey, 0,
                         win::KEY_QUERY_VALUE | win::KEY_SET_VALUE, &key) != win::ERROR_SUCCESS) {
    return;
  }
  win::DWORD type = 0;
  std::uint8_t data[4] = {};
  win::DWORD size = sizeof(data);
  // Only a non-zero 4-byte REG_DWORD is deleted. A missing, zero or differently typed value stays,
  // and a longer one fails the query because it does not fit in data.
  if (win::RegQueryValueExW(key, kHangCountValue, nullptr, &type, data, &size) == win::ERROR_SUCCESS &&
      type == win::REG_DWORD && size == 4 && (data[0] | data[1] | data[2] | data[3]) != 0) {
    win::RegDeleteValueW(key, kHangCountValue);
  }
  win::RegCloseKey(key);
}

}  // namespace

// The caller owns the returned handle. Failure gives INVALID_HANDLE_VALUE, not null.
win::HANDLE OpenKernelProtectDevice(win::DWORD share_mode) {
  // Windows before 2000 (major version below 5) has no global device namespace.
  const bool global = (win::GetVersion() & 0xFF) >= 5;
  std::u16string path = global ? u"\\\\.\\Global\\" : u"\\\\.\\";
  path += rkksp::kDeviceName;
  return win::CreateFileW(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, share_mode, nullptr,
                          win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
}

CDriverControl::~CDriverControl() {
  if (is_open()) win::CloseHandle(device_);
}

bool CDriverControl::is_open() const {
  return device_ != nullptr && device_ != win::INVALID_HANDLE_VALUE;
}

void CDriverControl::Close() {
  if (is_open()) win::CloseHandle(device_);
  device_ = win::INVALID_HANDLE_VALUE;
}

bool CDriverControl::Control(std::uint32_t code, const void* in, std::uint32_t in_size, void* out,
                             std::uint32_t out_size, std::uint32_t* returned) const {
  win::DWORD done = 0;
  const win::BOOL ok =
      win::DeviceIoControl(device_, code, const_cast<void*>(in), in_size, out, out_size, &done, nullptr);
  // Written on failure too, so the caller gets a defined count, starting from 0.
  if (returned) *returned = done;
  return ok != 0;
}

// image_path matters only when the service is created here; a service that already exists keeps
// its own path.
bool CDriverControl::Open(const char16_t* image_path) {
  ClearHangCount();
  Close();
  // A driver that is already running is reached here without needing service manager rights.
  device_ = OpenKernelProtectDevice(win::FILE_SHARE_READ);
  if (is_open()) return true;

  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  if (!scm) return false;
  win::SC_HANDLE service =
      win::CreateServiceW(scm, rkksp::kDeviceName, rkksp::kDeviceName, win::SERVICE_ALL_ACCESS,
                          win::SERVICE_KERNEL_DRIVER, win::SERVICE_SYSTEM_START, win::SERVICE_ERROR_IGNORE,
                          image_path, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Creation fails when the name is already registered, so the existing service is used instead.
  if (!service) service = win::OpenServiceW(scm, rkksp::kDeviceName, win::SERVICE_ALL_ACCESS);
  // The result is not checked, since a service may already be running; whether the device then
  // opens decides.
  if (service) win::StartServiceW(service, 0, nullptr);
  device_ = OpenKernelProtectDevice(win::FILE_SHARE_READ);
  const bool open = is_open();
  // A service whose start gave no device is taken away again, so that the next start installs
  // it afresh.
  if (!open && service) win::DeleteService(service);
  if (service) win::CloseServiceHandle(service);
  win::CloseServiceHandle(scm);
  return open;
}

// True means the service was found and its stop and deletion were requested; their results are not
// reported.
bool CDriverControl::Remove() {
  // Comes before the stop request, because an open device handle can keep a driver from unloading.
  Close();
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  if (!scm) return false;
  win::SC_HANDLE service = win::OpenServiceW(scm, rkksp::kDeviceName, win::SERVICE_ALL_ACCESS);
  if (!service) {
    win::CloseServiceHandle(scm);
    return false;
  }
  win::SERVICE_STATUS status{};
  win::ControlService(service, win::SERVICE_CONTROL_STOP, &status);
  // Only marks the service for deletion; Windows drops it once it has stopped and its last handle
  // is closed.
  win::DeleteService(service);
  win::CloseServiceHandle(service);
  win::CloseServiceHandle(scm);
  return true;
}
