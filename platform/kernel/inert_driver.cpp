#include "platform/kernel/inert_driver.h"

#include "platform/win/file_system.h"
#include "platform/win/machine.h"
#include "platform/win/services.h"
#include "platform/win/wow64_redirection.h"

namespace simkernel {

win::DWORD InertDriverImage::Load(const std::u16string& service_name) {
  win::ServiceRecord r;
  std::u16string path;
  if (win::SimServices(machine_).Lookup(service_name, &r)) path = r.image_path;
  // "\??\" is the object manager's spelling of a Win32 path.
  if (path.rfind(u"\\??\\", 0) == 0) path.erase(0, 4);
  // The kernel's loader sees the real System32: WOW64 redirection is the 32-bit caller's, not its.
  win::PVOID redirection = nullptr;
  const bool switched = win::Wow64DisableWow64FsRedirection(&redirection);
  win::WIN32_FILE_ATTRIBUTE_DATA data{};
  const bool present =
      !path.empty() && machine_.files().GetAttributes(path, &data) == win::ERROR_SUCCESS &&
      !(data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY);
  if (switched) win::Wow64RevertWow64FsRedirection(redirection);
  std::lock_guard<std::mutex> lock(mu_);
  if (!present) {
    events_.push_back(u"missing " + service_name);
    return win::ERROR_FILE_NOT_FOUND;
  }
  if (loaded_) return win::ERROR_SERVICE_ALREADY_RUNNING;
  loaded_ = true;
  service_ = service_name;
  events_.push_back(u"load " + service_name);
  return win::ERROR_SUCCESS;
}

win::DWORD InertDriverImage::Unload() {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back(u"unload " + service_);
  loaded_ = false;
  service_.clear();
  return win::ERROR_SUCCESS;
}

std::vector<std::u16string> InertDriverImage::Events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

bool InertDriverImage::loaded() const {
  std::lock_guard<std::mutex> lock(mu_);
  return loaded_;
}

void InstallInertDrivers(win::Machine& m) {
  win::DeviceNamespace& devices = win::Devices(m);
  for (const char16_t* file : kInertDriverFiles) {
    devices.RegisterDriverImage(file, std::make_shared<InertDriverImage>(m));
  }
  for (const char16_t* file : kSystemMonitorDriverFiles) {
    if (!devices.FindDriverImage(file)) devices.RegisterDriverImage(file, std::make_shared<InertDriverImage>(m));
  }
}

}  // namespace simkernel
