// Devices of the simulated machine: the device namespace ("\\.\NAME", "\\.\Global\NAME") that
// CreateFileW opens, DeviceIoControl on the opened handles, the kernel-driver images that a
// service start loads (and that create devices), and the Filter Manager's port reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/win/handles.h"
#include "platform/win/types.h"

namespace win {

class Machine;

// One control request as the driver sees it. `in` and `out` are the caller's buffers (buffered
// transfer: the driver may read all of `in` and write up to `out_size` bytes of `out`); either
// may be null with a size of 0.
struct DeviceControlRequest {
  std::uint64_t open_id = 0;  // the handle's open, as given to Device::Open
  DWORD code = 0;
  const void* in = nullptr;
  DWORD in_size = 0;
  void* out = nullptr;
  DWORD out_size = 0;
  DWORD thread_id = 0;  // the calling thread
};

// A driver's device object. Calls arrive on any thread, concurrently; an implementation guards
// its own state. Implementations must not call into the machine from their destructors: a
// device may be destroyed with its machine, when no machine is current.
class Device {
 public:
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  virtual ~Device() = default;

  // A CreateFileW of the device. ERROR_SUCCESS lets the open go ahead; any other code fails it
  // with that last error. `open_id` names this open in later calls (unique per machine).
  virtual DWORD Open(std::uint64_t open_id, DWORD access, DWORD share) {
    (void)open_id, (void)access, (void)share;
    return ERROR_SUCCESS;
  }
  // A DeviceIoControl: ERROR_SUCCESS with `*returned` bytes written to the output, or the error
  // that the call fails with (`*returned` is then reported as 0).
  virtual DWORD Control(const DeviceControlRequest& request, DWORD* returned) = 0;
  // The last handle of an open was closed.
  virtual void Close(std::uint64_t open_id) { (void)open_id; }
};

// The kernel-driver image that a kernel-driver service loads when it starts. Thread-safe as
// Device is; the same destructor rule holds.
class DriverImage {
 public:
  DriverImage() = default;
  DriverImage(const DriverImage&) = delete;
  DriverImage& operator=(const DriverImage&) = delete;
  virtual ~DriverImage() = default;

  // The service `service_name` starts: the driver creates its devices (CreateDevice).
  // ERROR_SUCCESS, or the error that StartServiceW fails with.
  virtual DWORD Load(const std::u16string& service_name) = 0;
  // The service stops: the driver removes its devices. ERROR_SUCCESS, or the error that the stop
  // control fails with (the service then keeps running).
  virtual DWORD Unload() = 0;
};

// The device namespace and the registered driver images of one machine. Names compare
// ASCII-case-insensitively. Thread-safe.
class DeviceNamespace {
 public:
  explicit DeviceNamespace(Machine& m);
  DeviceNamespace(const DeviceNamespace&) = delete;
  DeviceNamespace& operator=(const DeviceNamespace&) = delete;

  // Makes "\\.\NAME" (and "\\.\Global\NAME") open `device` through CreateFileW. False when a
  // device of that name exists already.
  bool CreateDevice(const std::u16string& name, std::shared_ptr<Device> device);
  // False when there is none. Handles already open keep their device object.
  bool DeleteDevice(const std::u16string& name);
  std::shared_ptr<Device> FindDevice(const std::u16string& name) const;

  // Registers (or replaces; null removes) the image loaded for a driver file name such as
  // "RKKSP.sys".
  void RegisterDriverImage(const std::u16string& file_name, std::shared_ptr<DriverImage> image);
  std::shared_ptr<DriverImage> FindDriverImage(const std::u16string& file_name) const;

 private:
  Machine& machine_;
  mutable std::mutex mu_;
  std::unordered_map<std::u16string, std::shared_ptr<Device>> devices_;  // by folded name
  std::unordered_map<std::u16string, std::shared_ptr<DriverImage>> images_;
  // Shared with the openers that the file system keeps, which may outlive the namespace.
  std::shared_ptr<std::atomic<std::uint64_t>> open_ids_;
};

// The device namespace of machine `m` (of the current machine without an argument): a part of
// the machine, built on first use, that lives as long as the machine.
DeviceNamespace& Devices(Machine& m);
DeviceNamespace& Devices();

// Sends a control request on a device handle, synchronously (`overlapped` must be null:
// ERROR_INVALID_PARAMETER otherwise). FALSE with ERROR_INVALID_HANDLE for a handle that is not
// a device handle; otherwise the device's answer. `*returned` (when not null) gets the bytes
// written to `out`. Thread-safe.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     DWORD* returned, OVERLAPPED* overlapped);

// A communication port of a file-system minifilter, as a filter driver stand-in makes one.
class FilterPort : public KernelObject {
 public:
  // The reply to a message that the port delivered: S_OK or an HRESULT failure.
  virtual HRESULT Reply(const void* buffer, DWORD size) = 0;
};

// The Filter Manager's FilterReplyMessage: hands `size` bytes of `reply` to the port's driver.
// E_HANDLE when `port` is not a filter port, E_INVALIDARG for a null reply; else the port's
// answer. Thread-safe.
HRESULT FilterReplyMessage(HANDLE port, void* reply, DWORD size);

}  // namespace win
