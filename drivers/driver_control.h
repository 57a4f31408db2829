// CDriverControl: the kernel-protect client's hold on its driver. It opens the control device
// "RKKSP", installing and starting the "RKKSP" service when the device is missing, and removes
// the service again; control calls go through its device handle.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

// Opens the kernel-protect device ("\\.\Global\RKKSP", or "\\.\RKKSP" before Windows 2000) with
// read and write access, the given sharing, open-existing and normal attributes.
// INVALID_HANDLE_VALUE when it cannot be opened.
win::HANDLE OpenKernelProtectDevice(win::DWORD share_mode);

class CDriverControl {
 public:
  CDriverControl() = default;
  // Closes the device handle when it is valid.
  ~CDriverControl();
  CDriverControl(const CDriverControl&) = delete;
  CDriverControl& operator=(const CDriverControl&) = delete;

  // True when the device is open afterwards. Clears a hang count that the camera-protection
  // service left ("HungTimes_1"), opens the device, and when that fails creates (or opens) the
  // service with `image_path`, starts it and opens the device once more; a service that still
  // gives no device is deleted again.
  bool Open(const char16_t* image_path);
  // Closes the device, then stops and deletes the service. False when the service control
  // manager or the service cannot be opened.
  bool Remove();
  void Close();

  bool is_open() const;
  win::HANDLE handle() const { return device_; }
  // One synchronous control call on the device handle; the DeviceIoControl result.
  bool Control(std::uint32_t code, const void* in, std::uint32_t in_size, void* out,
               std::uint32_t out_size, std::uint32_t* returned) const;

 private:
  win::HANDLE device_ = win::INVALID_HANDLE_VALUE;
};
