// Inert images of the product's driver files that nothing else simulates: a service start loads
// one, it records the load, unload and the service, and it does nothing else. A start fails with
// ERROR_FILE_NOT_FOUND when the service's image file is missing, as Windows' loader does.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/devices.h"
#include "platform/win/types.h"

namespace win {
class Machine;
}

namespace simkernel {

class InertDriverImage final : public win::DriverImage {
 public:
  explicit InertDriverImage(win::Machine& m) : machine_(m) {}

  win::DWORD Load(const std::u16string& service_name) override;
  win::DWORD Unload() override;

  // What happened, in order: "load NAME", "unload NAME", "missing NAME" (a start whose image
  // file was not there). Thread-safe.
  std::vector<std::u16string> Events() const;
  bool loaded() const;

 private:
  win::Machine& machine_;
  mutable std::mutex mu_;
  std::u16string service_;  // the service that loaded it, while it is loaded
  bool loaded_ = false;
  std::vector<std::u16string> events_;
};

// The driver files that get an inert image: the filter manager, the file-system filter (32- and
// 64-bit), the system kit (32- and 64-bit) and the kernel-protect driver.
inline constexpr const char16_t* kInertDriverFiles[] = {u"RaVadIze.sys", u"Dravik.sys",   u"DravikX64.sys",
                                                        u"RkSysKit.sys", u"RkSysKit64.sys", u"RKKSP.sys"};
// The system-monitor driver's files: an inert image goes under them only while no other image
// is registered, and a later registration of the simulated driver replaces it.
inline constexpr const char16_t* kSystemMonitorDriverFiles[] = {u"OrvSysMon.sys", u"OrvSysMonX64.sys"};

// Registers an inert image on `m` for each of kInertDriverFiles and, where none is registered
// yet, for kSystemMonitorDriverFiles. Each file gets its own image object.
void InstallInertDrivers(win::Machine& m);

}  // namespace simkernel
