#include "installer/driver_service_tables.h"

#include "platform/win/services.h"
#include "platform/win/shell_path.h"

namespace gantry {
namespace {

enum class Folder { kNone, kExe, kDrivers };

// One row as data: the image is <folder> combined with the name and the suffix.
struct Row {
  const char16_t* name;
  Folder image_folder;
  const char16_t* image_suffix;
  const char16_t* group;
  const char16_t* dependency;  // one name, or null for none
  win::DWORD type;
  win::DWORD start;
  Folder install_folder;
};

constexpr Row kRows32[] = {
    {u"RaVadIze", Folder::kDrivers, u".sys", u"Boot Bus Extender", nullptr, win::SERVICE_KERNEL_DRIVER,
     win::SERVICE_BOOT_START, Folder::kExe},
    {u"Dravik", Folder::kDrivers, u".sys", u"FSFilter Anti-Trojan", u"RaVadIze", win::SERVICE_FILE_SYSTEM_DRIVER,
     win::SERVICE_SYSTEM_START, Folder::kExe},
    {u"RKKSP", Folder::kExe, u".sys", u"", nullptr, win::SERVICE_KERNEL_DRIVER, win::SERVICE_SYSTEM_START,
     Folder::kExe},
    {u"RkSysKit", Folder::kExe, u".sys", u"", nullptr, win::SERVICE_KERNEL_DRIVER, win::SERVICE_SYSTEM_START,
     Folder::kExe},
    {u"OrvSysMon", Folder::kExe, u".sys", u"FSFilter Anti-Virus", u"RaVadIze", win::SERVICE_FILE_SYSTEM_DRIVER,
     win::SERVICE_AUTO_START, Folder::kExe},
};

constexpr Row kRows64[] = {
    {u"RkSysKit", Folder::kExe, u"64.sys", u"", nullptr, win::SERVICE_KERNEL_DRIVER, win::SERVICE_SYSTEM_START,
     Folder::kNone},
    {u"Dravik", Folder::kDrivers, u"X64.sys", u"FSFilter Activity Monitor", u"FltMgr",
     win::SERVICE_FILE_SYSTEM_DRIVER, win::SERVICE_AUTO_START, Folder::kExe},
    {u"OrvSysMonX64", Folder::kExe, u".sys", u"FSFilter Anti-Virus", u"FltMgr", win::SERVICE_FILE_SYSTEM_DRIVER,
     win::SERVICE_AUTO_START, Folder::kExe},
};

template <std::size_t N>
std::vector<DriverServiceRecord> Build(const Row (&rows)[N], const std::u16string& exe,
                                       const std::u16string& drivers) {
  auto folder = [&](Folder f) { return f == Folder::kExe ? exe : f == Folder::kDrivers ? drivers : std::u16string(); };
  std::vector<DriverServiceRecord> out;
  for (const Row& row : rows) {
    DriverServiceRecord r;
    r.name = row.name;
    r.display_name = row.name;
    char16_t image[win::MAX_PATH] = {};
    win::PathCombineW(image, folder(row.image_folder).c_str(), (r.name + row.image_suffix).c_str());
    r.image_path = image;
    r.load_order_group = row.group;
    if (row.dependency) r.dependencies = std::u16string(row.dependency) + u'\0';  // the text's own NUL ends the list
    r.install_folder = folder(row.install_folder);
    r.service_type = row.type;
    r.start_type = row.start;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::vector<DriverServiceRecord> DriverTable32(const std::u16string& exe, const std::u16string& drivers) {
  return Build(kRows32, exe, drivers);
}

std::vector<DriverServiceRecord> DriverTable64(const std::u16string& exe, const std::u16string& drivers) {
  return Build(kRows64, exe, drivers);
}

}  // namespace gantry
