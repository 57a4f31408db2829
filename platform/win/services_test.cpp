/*
 * Drives the service calls on a simulated machine and reads the effects back by other routes. A
 * service's image path leads to a registered driver image, whose load creates a device that
 * CreateFileW can then open. The configuration is also checked as values under the service's
 * registry key, and the stored records through SimServices. Failures are told apart by
 * GetLastError, so it is read right after the failing call.
 */
#include "platform/win/services.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/win/devices.h"
#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/registry.h"

namespace win {
namespace {

class NullDevice final : public Device {
 public:
  DWORD Control(const DeviceControlRequest&, DWORD*) override { return ERROR_SUCCESS; }
};

// A driver image whose load creates the device "Demo"; it can refuse to load or to unload.
class DemoImage final : public DriverImage {
 public:
  // The service name is noted before the refusal is checked, so even a failed load shows who
  // asked. A nonzero return makes StartServiceW fail with that code as the last error, and no
  // device is created.
  DWORD Load(const std::u16string& service) override {
    loaded_by = service;
    if (refuse_load) return refuse_load;
    Devices().CreateDevice(u"Demo", std::make_shared<NullDevice>());
    return ERROR_SUCCESS;
  }
  DWORD Unload() override {
    if (refuse_unload) return refuse_unload;
    Devices().DeleteDevice(u"Demo");
    return ERROR_SUCCESS;
  }
  // Zero lets the call through and any other value is the error returned. Tests change these
  // fields between calls through image_, which shares the object with the registration.
  DWORD refuse_load = 0;
  DWORD refuse_unload = 0;
  std::u16string loaded_by;
};

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm_, nullptr);
    image_ = std::make_shared<DemoImage>();
    // Registered by bare file name, while CreateDemo passes a full path that ends in it; starting
    // a service depends on the two being matched.
    Devices().RegisterDriverImage(u"Demo.sys", image_);
  }
  void TearDown() override { CloseServiceHandle(scm_); }
  // The name doubles as the display name, and every service made here points to the same Demo.sys.
  // `deps` is a list of null-terminated names closed by one more null, which a literal such as
  // u"FltMgr\0" gets from its own terminator.
  SC_HANDLE CreateDemo(const char16_t* name = u"Demo", const char16_t* deps = nullptr) {
    return CreateServiceW(scm_, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_SYSTEM_START,
                          SERVICE_ERROR_IGNORE, u"C:\\Program Files\\Varnholt\\Demo.sys", nullptr, nullptr, deps,
                          nullptr, nullptr);
  }
  bool DeviceOpens() {
    HANDLE h = CreateFileW(u"\\\\.\\Global\\Demo", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }
  // False means that either the key or the value is missing. `size` goes in as the capacity of
  // 1024 bytes and comes back as the bytes stored, which the final resize cuts `data` to.
  bool KeyValue(const char16_t* name, DWORD* type, std::vector<BYTE>* data) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Demo", 0, KEY_READ, &key)) {
      return false;
    }
    DWORD size = 1024;
    data->assign(size, 0);
    const bool ok = RegQueryValueExW(key, name, nullptr, type, data->data(), &size) == ERROR_SUCCESS;
    data->resize(size);
    RegCloseKey(key);
    return ok;
  }

  // Built before SetUp and destroyed after TearDown, so the manager handle is opened and closed
  // while the machine exists.
  ScopedMachine machine_;
  SC_HANDLE scm_ = nullptr;
  std::shared_ptr<DemoImage> image_;
};

TEST_F(ServicesTest, CreatedServiceIsQueriedAndMirroredInTheRegistry) {
  SC_HANDLE s = CreateDemo(u"Demo", u"FltMgr\0Other\0");
  ASSERT_NE(s, nullptr);
  DWORD needed = 0;
  EXPECT_FALSE(QueryServiceConfigW(s, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The strings lie in the same buffer as the structure, so the pointers in `config` hold only as
  // long as `buffer` does.
  std::vector<std::uint8_t> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(s, config, needed, &needed));
  EXPECT_EQ(config->dwServiceType, SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(config->dwStartType, SERVICE_SYSTEM_START);
  EXPECT_EQ(std::u16string(config->lpBinaryPathName), u"C:\\Program Files\\Varnholt\\Demo.sys");
  EXPECT_EQ(std::u16string(config->lpDisplayName), u"Demo");
  EXPECT_EQ(std::u16string(config->lpDependencies), u"FltMgr");
  // FltMgr takes six units and its null a seventh, so the second name starts at offset 7.
  EXPECT_EQ(std::u16string(config->lpDependencies + 7), u"Other");

  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  std::uint8_t ex[sizeof(SERVICE_STATUS_PROCESS)];
  EXPECT_FALSE(QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, ex, 4, &needed));
  EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));

  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(KeyValue(u"Start", &type, &data));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(data, (std::vector<BYTE>{1, 0, 0, 0}));
  ASSERT_TRUE(KeyValue(u"ImagePath", &type, &data));
  EXPECT_EQ(type, REG_EXPAND_SZ);
  ASSERT_TRUE(KeyValue(u"DependOnService", &type, &data));
  EXPECT_EQ(type, REG_MULTI_SZ);

  // SERVICE_NO_CHANGE and the null arguments leave their settings alone. Only the start type
  // moves, from 1 to SERVICE_DISABLED, whose value 4 must show up in the registry low byte first.
  // The handle opened earlier then obeys the new setting.
  ASSERT_TRUE(ChangeServiceConfigW(s, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(KeyValue(u"Start", &type, &data));
  EXPECT_EQ(data, (std::vector<BYTE>{4, 0, 0, 0}));
  EXPECT_FALSE(StartServiceW(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
  CloseServiceHandle(s);
}

TEST_F(ServicesTest, StartingADriverMakesItsDeviceAppearAndStoppingRemovesIt) {
  SC_HANDLE s = CreateDemo();
  EXPECT_FALSE(DeviceOpens());
  ASSERT_TRUE(StartServiceW(s, 0, nullptr));
  EXPECT_EQ(image_->loaded_by, u"Demo");
  EXPECT_TRUE(DeviceOpens());
  EXPECT_FALSE(StartServiceW(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  SERVICE_STATUS status{};
  // While the driver refuses to unload, the stop fails with the driver's code, yet `status` is
  // still filled in and says running. Clearing the refusal lets the same request succeed.
  image_->refuse_unload = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  image_->refuse_unload = 0;
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_FALSE(DeviceOpens());
  EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  CloseServiceHandle(s);
}

TEST_F(ServicesTest, FailedStartsReportTheDriversError) {
  SC_HANDLE s = CreateDemo();
  // The driver's code has to arrive twice: as the last error of the start and as the exit code
  // kept in the status of the stopped service.
  image_->refuse_load = ERROR_GEN_FAILURE;
  EXPECT_FALSE(StartServiceW(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  SERVICE_STATUS status{};
  QueryServiceStatus(s, &status);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_GEN_FAILURE);

  // No image is registered for Other.sys. Creating the service still works, as the image is looked
  // for only at the start, which then fails.
  SC_HANDLE missing = CreateServiceW(scm_, u"Other", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\x\\Other.sys", nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(StartServiceW(missing, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseServiceHandle(missing);
  CloseServiceHandle(s);
}

// Each row makes one call that must fail and names its error. The rows depend on the Demo service
// and the two weaker handles set up first.
TEST_F(ServicesTest, ErrorsOfTheCalls) {
  SC_HANDLE s = CreateDemo();
  // Opening by DEMO finds Demo, since service names ignore case; the handle carries the right to
  // query status and nothing more.
  SC_HANDLE query_only = OpenServiceW(scm_, u"DEMO", SERVICE_QUERY_STATUS);
  SC_HANDLE read_only_scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  struct Case {
    const char* name;
    std::function<bool()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"existing", [&] { return CreateDemo() != nullptr; }, ERROR_SERVICE_EXISTS},
      {"duplicate display",
       [&] {
         // The name Demo2 is free, but the display name demo differs from Demo in case only and
         // counts as taken.
         return CreateServiceW(scm_, u"Demo2", u"demo", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                               0, u"C:\\d.sys", nullptr, nullptr, nullptr, nullptr, nullptr) != nullptr;
       },
       ERROR_DUPLICATE_SERVICE_NAME},
      {"bad name", [&] { return CreateDemo(u"a\\b") != nullptr; }, ERROR_INVALID_NAME},
      {"boot start of a program",
       [&] {
         return CreateServiceW(scm_, u"P", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_BOOT_START,
                               0, u"C:\\p.exe", nullptr, nullptr, nullptr, nullptr, nullptr) != nullptr;
       },
       ERROR_INVALID_PARAMETER},
      {"no right to create",
       [&] {
         return CreateServiceW(read_only_scm, u"Q", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                               SERVICE_DEMAND_START, 0, u"C:\\q.sys", nullptr, nullptr, nullptr, nullptr,
                               nullptr) != nullptr;
       },
       ERROR_ACCESS_DENIED},
      {"missing", [&] { return OpenServiceW(scm_, u"Nope", SERVICE_ALL_ACCESS) != nullptr; },
       ERROR_SERVICE_DOES_NOT_EXIST},
      {"no right to start", [&] { return StartServiceW(query_only, 0, nullptr) != 0; }, ERROR_ACCESS_DENIED},
      {"manager handle as service", [&] { return StartServiceW(scm_, 0, nullptr) != 0; }, ERROR_INVALID_HANDLE},
      {"other database", [&] { return OpenSCManagerW(nullptr, u"Elsewhere", SC_MANAGER_ALL_ACCESS) != nullptr; },
       ERROR_DATABASE_DOES_NOT_EXIST},
  };
  for (const Case& c : cases) {
    // Cleared before each row so that an error left by the row before can't pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  CloseServiceHandle(read_only_scm);
  CloseServiceHandle(query_only);
  CloseServiceHandle(s);
}

// Deletion happens in two steps: DeleteService marks the record, and the record goes once the
// service is stopped and no handle to it is open. The test meets these conditions one at a time.
TEST_F(ServicesTest, DeletedServiceLingersUntilItsLastHandleCloses) {
  SC_HANDLE s = CreateDemo();
  ASSERT_TRUE(StartServiceW(s, 0, nullptr));
  SC_HANDLE other = OpenServiceW(scm_, u"Demo", SERVICE_ALL_ACCESS);
  ASSERT_TRUE(DeleteService(s));
  EXPECT_FALSE(DeleteService(other));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(CreateDemo(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_FALSE(ChangeServiceConfigW(s, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_TRUE(KeyValue(u"DeleteFlag", &type, &data));

  CloseServiceHandle(s);
  CloseServiceHandle(other);
  // Still running: it stays until it stops.
  EXPECT_TRUE(SimServices(*machine_).Lookup(u"Demo", nullptr));
  // A marked service that is still in the database can be opened, and after the stop this handle
  // is the last thing holding it.
  SC_HANDLE again = OpenServiceW(scm_, u"Demo", SERVICE_ALL_ACCESS);
  ASSERT_NE(again, nullptr);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(again, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(SimServices(*machine_).Lookup(u"Demo", nullptr));
  CloseServiceHandle(again);
  EXPECT_FALSE(SimServices(*machine_).Lookup(u"Demo", nullptr));
  EXPECT_FALSE(KeyValue(u"Type", &type, &data));
  EXPECT_NE(CreateDemo(), nullptr);
}

// Loading a profile acts like a restart: a running service comes back stopped, a marked one
// disappears, and one whose mark was removed from the registry survives.
TEST_F(ServicesTest, ProfileRoundTripIsABoot) {
  SC_HANDLE s = CreateDemo(u"Demo", u"FltMgr\0");
  StartServiceW(s, 0, nullptr);
  CloseServiceHandle(s);
  SC_HANDLE gone = CreateDemo(u"Gone");
  SC_HANDLE repaired = CreateDemo(u"Repaired");
  // `gone` and `repaired` stay open, so the two deletions only set the mark.
  DeleteService(gone);
  DeleteService(repaired);
  // The installer's repair of a service marked for deletion: the flag goes, the image is set.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Repaired", 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  RegDeleteValueW(key, u"DeleteFlag");
  const char16_t image[] = u"\\??\\C:\\New\\Demo.sys";
  RegSetValueExW(key, u"ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(image), sizeof(image));
  RegCloseKey(key);

  nlohmann::json section;
  SimServices(*machine_).SaveProfile(section);
  EXPECT_EQ(section.size(), 3u);
  // The open handles keep the two marked services until the boot settles them.
  SimServices(*machine_).LoadProfile(section);
  ServiceRecord r;
  ASSERT_TRUE(SimServices(*machine_).Lookup(u"Demo", &r));
  EXPECT_EQ(r.state, SERVICE_STOPPED);
  EXPECT_EQ(r.dependencies, std::vector<std::u16string>{u"FltMgr"});
  EXPECT_FALSE(SimServices(*machine_).Lookup(u"Gone", nullptr));
  ASSERT_TRUE(SimServices(*machine_).Lookup(u"Repaired", &r));
  EXPECT_FALSE(r.marked_for_delete);
  EXPECT_EQ(r.image_path, u"C:\\New\\Demo.sys");

  // A section that can't be read must throw without touching the services already loaded, so Demo
  // is still found.
  nlohmann::json bad = {{"X", {{"type", 1}}}};  // no image path
  EXPECT_THROW(SimServices(*machine_).LoadProfile(bad), std::runtime_error);
  EXPECT_TRUE(SimServices(*machine_).Lookup(u"Demo", nullptr));
  CloseServiceHandle(gone);
  CloseServiceHandle(repaired);
}

// The machine's own save and load carry the database: the services section is written by the
// part and read when the loaded machine's manager is first used, after its registry, so a
// service marked for deletion is settled against the registry that was saved with it.
TEST(ServicesProfile, MachineSaveAndLoadCarryTheServices) {
  // Two machines are needed, so the fixture isn't used. `a` is current only while the service
  // calls run, and `b` is then reached by passing it explicitly.
  Machine a;
  Machine* previous = SetCurrentMachine(&a);
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  auto create = [&](const char16_t* name) {
    return CreateServiceW(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                          SERVICE_ERROR_NORMAL, u"C:\\Drivers\\Demo.sys", nullptr, nullptr, nullptr, nullptr,
                          nullptr);
  };
  SC_HANDLE kept = create(u"Kept");
  SC_HANDLE gone = create(u"Gone");
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(gone, nullptr);
  ASSERT_TRUE(DeleteService(gone));  // marked; the open handle keeps it in the database
  std::string error;
  // Saved while `gone` is still open, since closing the last handle first would drop the service
  // before the save.
  ASSERT_TRUE(a.Save(&error)) << error;
  CloseServiceHandle(gone);
  CloseServiceHandle(kept);
  CloseServiceHandle(scm);
  SetCurrentMachine(previous);

  auto b = Machine::Load(a.root(), &error);
  ASSERT_TRUE(b) << error;
  ServiceRecord r;
  ASSERT_TRUE(SimServices(*b).Lookup(u"Kept", &r));
  EXPECT_EQ(r.image_path, u"C:\\Drivers\\Demo.sys");
  EXPECT_EQ(r.state, SERVICE_STOPPED);
  EXPECT_FALSE(SimServices(*b).Lookup(u"Gone", nullptr));
  EXPECT_EQ(ServicesProfileError(*b), "");
  // The settled state is what a new save writes: Gone is missing from the section, and its key
  // from the registry as well.
  const nlohmann::json saved = nlohmann::json::parse(b->ProfileText());
  EXPECT_TRUE(saved.at("services").contains("Kept"));
  EXPECT_FALSE(saved.at("services").contains("Gone"));
  std::shared_ptr<RegistryKey> hklm, key;
  ASSERT_EQ(b->registry().OpenPredefinedKey(HKEY_LOCAL_MACHINE, &hklm), ERROR_SUCCESS);
  EXPECT_NE(b->registry().OpenKey(*hklm, u"SYSTEM\\CurrentControlSet\\Services\\Gone", RegistryView::kNative, &key),
            ERROR_SUCCESS);
}

TEST(ServicesProfile, AMalformedSectionLoadsNothingAndIsKeptOnSave) {
  Machine a;
  const nlohmann::json bad = {{"NoImage", {{"type", 1}}}};
  {
    // The inner scope closes the stream, so the text is in the file before Machine::Load reads it.
    std::ofstream out(a.root() / "machine.json");
    out << nlohmann::json({{"services", bad}}).dump();
  }
  std::string error;
  auto b = Machine::Load(a.root(), &error);
  // A bad section doesn't fail the machine: it loads with no services, the error names the entry
  // at fault, and saving writes the section back as it was read.
  ASSERT_TRUE(b) << error;
  EXPECT_TRUE(SimServices(*b).ServiceNames().empty());
  EXPECT_NE(ServicesProfileError(*b).find("NoImage"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(b->ProfileText()).at("services"), bad);
}

// Fails every start; everything else reaches the simulation.
class FailingStarts final : public ServiceManagerWrapper {
 public:
  using ServiceManagerWrapper::ServiceManagerWrapper;
  BOOL StartServiceW(SC_HANDLE, DWORD, LPCWSTR*) override {
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return FALSE;
  }
};

TEST_F(ServicesTest, WrapperFailsOnlyTheCallItOverrides) {
  FailingStarts wrapper(&SimServices(*machine_));
  // The machine is given the address of a local object. It has to be cleared before the test ends,
  // because TearDown still makes a service call to close the manager handle.
  SetServiceManagerOverride(*machine_, &wrapper);
  SC_HANDLE s = CreateDemo();
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(StartServiceW(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_TRUE(DeleteService(s));
  CloseServiceHandle(s);
  SetServiceManagerOverride(*machine_, nullptr);
  EXPECT_FALSE(SimServices(*machine_).Lookup(u"Demo", nullptr));
}

}  // namespace
}  // namespace win
