#include "platform/win/devices.h"

#include <utility>

#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/path_text.h"
#include "platform/win/sim_file_system.h"
#include "platform/win/threads.h"

namespace win {
namespace {

// The handle-table object of an open device.
class DeviceFile final : public KernelObject {
 public:
  DeviceFile(std::shared_ptr<Device> device, std::uint64_t open_id)
      : device_(std::move(device)), open_id_(open_id) {}
  // The open ends when the last reference goes, whether a handle close or a call in flight
  // drops it.
  ~DeviceFile() override { device_->Close(open_id_); }
  Device& device() { return *device_; }
  std::uint64_t open_id() const { return open_id_; }

 private:
  std::shared_ptr<Device> device_;
  const std::uint64_t open_id_;
};

// The machine part "devices". It has no profile section: devices appear when their drivers load.
class DeviceState final : public MachinePart {
 public:
  explicit DeviceState(Machine& m) : ns(m) {}
  DeviceNamespace ns;
};

}  // namespace

DeviceNamespace::DeviceNamespace(Machine& m)
    : machine_(m), open_ids_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

bool DeviceNamespace::CreateDevice(const std::u16string& name, std::shared_ptr<Device> device) {
  if (name.empty() || !device) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!devices_.emplace(path_text::Upper(name), device).second) return false;
  }
  // CreateFileW of the device's path comes here: each open is a new file object of the device.
  auto ids = open_ids_;
  machine_.sim_files().RegisterDeviceOpener(
      name, [device, ids](const FileOpenRequest& request, DWORD* error) -> std::shared_ptr<KernelObject> {
        const std::uint64_t open_id = ++*ids;
        const DWORD refused = device->Open(open_id, request.access, request.share_mode);
        if (refused != ERROR_SUCCESS) {
          *error = refused;
          return nullptr;
        }
        return std::make_shared<DeviceFile>(device, open_id);
      });
  return true;
}

bool DeviceNamespace::DeleteDevice(const std::u16string& name) {
  std::shared_ptr<Device> gone;  // released after the lock: its last reference may go here
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = devices_.find(path_text::Upper(name));
    if (it == devices_.end()) return false;
    gone = std::move(it->second);
    devices_.erase(it);
  }
  machine_.sim_files().RegisterDeviceOpener(name, nullptr);
  return true;
}

std::shared_ptr<Device> DeviceNamespace::FindDevice(const std::u16string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(path_text::Upper(name));
  return it == devices_.end() ? nullptr : it->second;
}

void DeviceNamespace::RegisterDriverImage(const std::u16string& file_name,
                                          std::shared_ptr<DriverImage> image) {
  std::lock_guard<std::mutex> lock(mu_);
  if (image) {
    images_[path_text::Upper(file_name)] = std::move(image);
  } else {
    images_.erase(path_text::Upper(file_name));
  }
}

std::shared_ptr<DriverImage> DeviceNamespace::FindDriverImage(const std::u16string& file_name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = images_.find(path_text::Upper(file_name));
  return it == images_.end() ? nullptr : it->second;
}

DeviceNamespace& Devices(Machine& m) { return m.Part<DeviceState>("devices").ns; }

DeviceNamespace& Devices() { return Devices(CurrentMachine()); }

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     DWORD* returned, OVERLAPPED* overlapped) {
  if (returned) *returned = 0;
  auto file = CurrentMachine().handles().GetAs<DeviceFile>(device);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Every control call of the system is synchronous; a buffer size without a buffer would have
  // the driver write through null.
  if (overlapped || (in_size != 0 && !in) || (out_size != 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DeviceControlRequest request;
  request.open_id = file->open_id();
  request.code = code;
  request.in = in;
  request.in_size = in_size;
  request.out = out;
  request.out_size = out_size;
  request.thread_id = GetCurrentThreadId();
  DWORD written = 0;
  const DWORD error = file->device().Control(request, &written);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  if (returned) *returned = written > out_size ? out_size : written;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HRESULT FilterReplyMessage(HANDLE port, void* reply, DWORD size) {
  auto p = CurrentMachine().handles().GetAs<FilterPort>(port);
  if (!p) return E_HANDLE;
  if (!reply) return E_INVALIDARG;
  return p->Reply(reply, size);
}

}  // namespace win
