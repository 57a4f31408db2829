#include "platform/win/service_boot.h"

#include <algorithm>

#include "platform/win/devices.h"
#include "platform/win/machine.h"
#include "platform/win/path_text.h"
#include "platform/win/services.h"

namespace win {

std::vector<std::u16string> BootServices(Machine& m) {
  std::vector<ServiceRecord> due;
  SimServiceManager& sim = SimServices(m);
  for (const std::u16string& name : sim.ServiceNames()) {
    ServiceRecord r;
    if (!sim.Lookup(name, &r) || r.marked_for_delete || r.start_type > SERVICE_AUTO_START) continue;
    if (r.service_type != SERVICE_KERNEL_DRIVER && r.service_type != SERVICE_FILE_SYSTEM_DRIVER) continue;
    const std::size_t cut = r.image_path.find_last_of(u"\\/");
    const std::u16string file = cut == std::u16string::npos ? r.image_path : r.image_path.substr(cut + 1);
    if (!Devices(m).FindDriverImage(file)) continue;
    due.push_back(std::move(r));
  }
  std::sort(due.begin(), due.end(), [](const ServiceRecord& a, const ServiceRecord& b) {
    if (a.start_type != b.start_type) return a.start_type < b.start_type;
    return path_text::Upper(a.name) < path_text::Upper(b.name);
  });
  std::vector<std::u16string> started;
  ServiceManager& scm = Services(m);
  SC_HANDLE manager = scm.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return started;
  for (const ServiceRecord& r : due) {
    SC_HANDLE service = scm.OpenServiceW(manager, r.name.c_str(), SERVICE_START);
    if (!service) continue;
    if (scm.StartServiceW(service, 0, nullptr)) started.push_back(r.name);
    scm.CloseServiceHandle(service);
  }
  scm.CloseServiceHandle(manager);
  return started;
}

}  // namespace win
