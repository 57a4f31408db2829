#include "installer/driver_installer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "installer/file_installer.h"
#include "installer/gantry_test_machine.h"
#include "platform/win/last_error.h"
#include "platform/win/registry.h"

namespace gantry {
namespace {

using testing::GantryTest;
using testing::kExe;

struct ExpectedRow {
  const char16_t* name;
  std::u16string image;
  const char16_t* group;
  std::vector<std::u16string> dependencies;
  win::DWORD type;
  win::DWORD start;
  bool install_dir;
};

const std::u16string kDrivers = u"C:\\Windows\\system32\\Drivers";
const std::u16string kFolder = kExe;

std::vector<ExpectedRow> Expected32() {
  return {
      {u"RaVadIze", kDrivers + u"\\RaVadIze.sys", u"Boot Bus Extender", {}, 1, 0, true},
      {u"Dravik", kDrivers + u"\\Dravik.sys", u"FSFilter Anti-Trojan", {u"RaVadIze"}, 2, 1, true},
      {u"RKKSP", kFolder + u"\\RKKSP.sys", u"", {}, 1, 1, true},
      {u"RkSysKit", kFolder + u"\\RkSysKit.sys", u"", {}, 1, 1, true},
      {u"OrvSysMon", kFolder + u"\\OrvSysMon.sys", u"FSFilter Anti-Virus", {u"RaVadIze"}, 2, 2, true},
  };
}

std::vector<ExpectedRow> Expected64() {
  return {
      {u"RkSysKit", kFolder + u"\\RkSysKit64.sys", u"", {}, 1, 1, false},
      {u"Dravik", kDrivers + u"\\DravikX64.sys", u"FSFilter Activity Monitor", {u"FltMgr"}, 2, 2, true},
      {u"OrvSysMonX64", kFolder + u"\\OrvSysMonX64.sys", u"FSFilter Anti-Virus", {u"FltMgr"}, 2, 2, true},
  };
}

// The raw bytes of HKLM\`key` `value`; nullopt when absent.
std::optional<std::vector<win::BYTE>> RawValue(const std::u16string& key, const char16_t* value,
                                               win::DWORD* type = nullptr) {
  win::HKEY h = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_READ, &h) != win::ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<win::BYTE> data(2048);
  win::DWORD size = static_cast<win::DWORD>(data.size());
  win::DWORD t = 0;
  const win::LSTATUS r = win::RegQueryValueExW(h, value, nullptr, &t, data.data(), &size);
  win::RegCloseKey(h);
  if (r != win::ERROR_SUCCESS) return std::nullopt;
  if (type) *type = t;
  data.resize(size);
  return data;
}

std::vector<win::BYTE> Bytes(const std::u16string& text) {
  std::vector<win::BYTE> out(text.size() * 2);
  std::memcpy(out.data(), text.data(), out.size());
  return out;
}

class DriverInstallerTest : public GantryTest {
 protected:
  void CheckServices(const std::vector<ExpectedRow>& rows, win::DWORD state) {
    for (const ExpectedRow& row : rows) {
      SCOPED_TRACE(std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name)));
      win::ServiceRecord r;
      ASSERT_TRUE(win::SimServices(*m_).Lookup(row.name, &r));
      EXPECT_EQ(r.display_name, row.name);
      EXPECT_EQ(r.image_path, row.image);
      EXPECT_EQ(r.load_order_group, row.group);
      EXPECT_EQ(r.dependencies, row.dependencies);
      EXPECT_EQ(r.service_type, row.type);
      EXPECT_EQ(r.start_type, row.start);
      EXPECT_EQ(r.error_control, win::SERVICE_ERROR_NORMAL);
      EXPECT_EQ(r.state, state);
      const auto dir = RawValue(std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + row.name, u"InstallDir");
      if (row.install_dir) {
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, Bytes(kFolder)) << "the folder's characters, no terminator";
      } else {
        EXPECT_FALSE(dir);
      }
    }
  }
};

TEST_F(DriverInstallerTest, TablesHoldEveryRowOfTheirSystem) {
  struct Case {
    std::vector<DriverServiceRecord> table;
    std::vector<ExpectedRow> expected;
  } cases[] = {{DriverTable32(kFolder, kDrivers), Expected32()}, {DriverTable64(kFolder, kDrivers), Expected64()}};
  for (const Case& c : cases) {
    ASSERT_EQ(c.table.size(), c.expected.size());
    for (std::size_t i = 0; i < c.table.size(); ++i) {
      const DriverServiceRecord& r = c.table[i];
      const ExpectedRow& e = c.expected[i];
      EXPECT_EQ(r.name, e.name);
      EXPECT_EQ(r.display_name, e.name);
      EXPECT_EQ(r.image_path, e.image);
      EXPECT_EQ(r.load_order_group, e.group);
      EXPECT_EQ(r.unused, u"");
      if (e.dependencies.empty()) {
        EXPECT_FALSE(r.dependencies);
      } else {
        ASSERT_TRUE(r.dependencies);
        EXPECT_EQ(std::u16string(r.dependencies->c_str(), r.dependencies->size() + 1),
                  e.dependencies[0] + std::u16string(2, u'\0'));
      }
      EXPECT_EQ(r.install_folder, e.install_dir ? kFolder : u"");
      EXPECT_EQ(r.desired_access, win::SERVICE_ALL_ACCESS);
      EXPECT_EQ(r.service_type, e.type);
      EXPECT_EQ(r.start_type, e.start);
      EXPECT_EQ(r.error_control, win::SERVICE_ERROR_NORMAL);
    }
  }
}

TEST_F(DriverInstallerTest, InstallsAndStartsTheServicesOfA32BitSystem) {
  Boot(false);
  FileInstaller().CopyDriverFiles();
  tessel::ClearKeptLines(*m_);
  DriverInstaller().InstallDrivers();
  CheckServices(Expected32(), win::SERVICE_RUNNING);
  const std::vector<std::u16string> log = Log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], u"DriverInstaller|++++++++++++Begin to install drivers++++++++++++");
  EXPECT_EQ(log[3],
            u"DriverInstaller|========= Install service: RKKSP =========\r\n\tCreateService OK!\tSet InstallDir value "
            u"Successed\r\n\tStartService OK!\r\n");
}

TEST_F(DriverInstallerTest, InstallsOnlyThreeServicesOnA64BitSystem) {
  Boot(true);
  FileInstaller().CopyDriverFiles();
  tessel::ClearKeptLines(*m_);
  DriverInstaller().InstallDrivers();
  CheckServices(Expected64(), win::SERVICE_RUNNING);
  EXPECT_EQ(win::SimServices(*m_).ServiceNames().size(), 3u);
  EXPECT_EQ(Log()[1],
            u"DriverInstaller|========= Install service: RkSysKit =========\r\n\tCreateService OK!\tStartService "
            u"OK!\r\n");
}

TEST_F(DriverInstallerTest, InstallingTwiceReconfiguresWithoutStarting) {
  Boot(false);
  DriverInstaller installer;
  installer.InstallDrivers();
  installer.UninstallDrivers();  // stopped, disabled
  tessel::ClearKeptLines(*m_);
  installer.InstallDrivers();
  CheckServices(Expected32(), win::SERVICE_STOPPED);
  EXPECT_EQ(Log()[3],
            u"DriverInstaller|========= Install service: RKKSP =========\r\n\tCreateService Failed: The specified "
            u"service already exists.\r\n\tTry to reconfigure service...\r\n\tChangeServiceConfig Successed\r\n\tSet "
            u"InstallDir value Successed\r\n");
}

TEST_F(DriverInstallerTest, RepairsAServiceMarkedForDeletionAndTheNextBootKeepsIt) {
  Boot(false);
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  win::SC_HANDLE held = win::CreateServiceW(scm, u"RKKSP", u"RKKSP", win::SERVICE_ALL_ACCESS, 1, 3, 0,
                                            u"C:\\Old\\RKKSP.sys", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(held);
  ASSERT_TRUE(win::DeleteService(held));  // marked; it stays while `held` is open
  DriverInstaller installer;
  installer.InstallService(DriverTable32(kFolder, kDrivers)[2]);
  EXPECT_EQ(Log()[0],
            u"DriverInstaller|========= Install service: RKKSP =========\r\n\tCreateService Failed: The specified "
            u"service has been marked for deletion.\r\n\tService already marked as deleted, try to repaire "
            u"it...\r\n\tDelete DeleteFlag Successed\r\n\tSet InstallDir value Successed\r\n");
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\RKKSP";
  win::DWORD type = 0;
  EXPECT_EQ(RawValue(key, u"ImagePath", &type), Bytes(u"\\??\\" + kFolder + u"\\RKKSP.sys"));
  EXPECT_EQ(type, win::REG_EXPAND_SZ);
  EXPECT_EQ(RawValue(key, u"Start", &type), (std::vector<win::BYTE>{1, 0, 0, 0}));
  EXPECT_EQ(type, win::REG_DWORD);

  std::string error;
  ASSERT_TRUE(m_->Save(&error)) << error;
  auto booted = win::Machine::Load(m_->root(), &error);
  ASSERT_TRUE(booted) << error;
  win::Machine* previous = win::SetCurrentMachine(booted.get());
  win::ServiceRecord r;
  ASSERT_TRUE(win::SimServices(*booted).Lookup(u"RKKSP", &r));
  EXPECT_FALSE(r.marked_for_delete);
  EXPECT_EQ(r.image_path, kFolder + u"\\RKKSP.sys");
  EXPECT_EQ(r.start_type, 1u);
  win::SetCurrentMachine(previous);
  booted.reset();
  win::CloseServiceHandle(held);
  win::CloseServiceHandle(scm);
}

TEST_F(DriverInstallerTest, AMissingDriverFileFailsItsStartWithTheSystemsText) {
  Boot(false);
  std::filesystem::remove(HostPath(std::string(testing::kExeHost) + "/RkSysKit.sys"));
  DriverInstaller().InstallDrivers();
  EXPECT_EQ(Log()[4],
            u"DriverInstaller|========= Install service: RkSysKit =========\r\n\tCreateService OK!\tSet InstallDir "
            u"value Successed\r\n\tStartService Failed: The system cannot find the file specified.\r\n");
  win::ServiceRecord r;
  ASSERT_TRUE(win::SimServices(*m_).Lookup(u"RkSysKit", &r));
  EXPECT_EQ(r.state, win::SERVICE_STOPPED);
}

TEST_F(DriverInstallerTest, RemovalStopsAndDisablesEveryServiceAndKeepsThem) {
  Boot(false);
  FileInstaller().CopyDriverFiles();
  DriverInstaller installer;
  installer.InstallDrivers();
  tessel::ClearKeptLines(*m_);
  installer.UninstallDrivers();
  std::vector<ExpectedRow> rows = Expected32();
  for (ExpectedRow& row : rows) row.start = win::SERVICE_DISABLED;
  CheckServices(rows, win::SERVICE_STOPPED);
  const std::vector<std::u16string> log = Log();
  ASSERT_EQ(log.size(), 20u);
  EXPECT_EQ(std::vector<std::u16string>(log.begin(), log.begin() + 5),
            (std::vector<std::u16string>{u"DriverInstaller|===== UnInstall service: RaVadIze =====",
                                         u"DriverInstaller|OpenService OK!", u"DriverInstaller|ControlService STOP OK!",
                                         u"DriverInstaller|Disable service OK!",
                                         u"DriverInstaller|===== UnInstall service: Dravik ====="}));
}

// A manager that refuses to open, to show the early ends keep their lines and leak nothing.
class RefusingManager final : public win::ServiceManagerWrapper {
 public:
  using ServiceManagerWrapper::ServiceManagerWrapper;
  win::SC_HANDLE OpenSCManagerW(win::LPCWSTR, win::LPCWSTR, win::DWORD) override {
    win::SetLastError(win::ERROR_ACCESS_DENIED);
    return nullptr;
  }
};

TEST_F(DriverInstallerTest, EarlyEndsLogTheirLinesAndCloseTheirHandles) {
  Boot(false);
  const DriverServiceRecord row = DriverTable32(kFolder, kDrivers)[3];
  DriverInstaller installer;
  const std::size_t open = m_->handles().OpenCount();
  installer.UninstallService(row);  // not installed
  EXPECT_EQ(m_->handles().OpenCount(), open);
  RefusingManager refusing(&win::SimServices(*m_));
  win::SetServiceManagerOverride(*m_, &refusing);
  installer.InstallService(row);
  installer.UninstallService(row);
  win::SetServiceManagerOverride(*m_, nullptr);
  EXPECT_EQ(Log(), (std::vector<std::u16string>{
                       u"DriverInstaller|===== UnInstall service: RkSysKit =====",
                       u"DriverInstaller|OpenService failed with error code:[1060], message: The specified service "
                       u"does not exist as an installed service.",
                       u"DriverInstaller|========= Install service: RkSysKit =========\r\n\tOpenSCManager Failed: "
                       u"Access is denied.",
                       u"DriverInstaller|===== UnInstall service: RkSysKit =====",
                       u"DriverInstaller|OpenSCManager failed with error code:[5], message: Access is denied."}));
}

}  // namespace
}  // namespace gantry
