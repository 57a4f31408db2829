#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "installer/file_installer.h"
#include "installer/gantry_test_machine.h"
#include "installer/registry_installer.h"
#include "platform/win/registry.h"

namespace gantry {
namespace {

using testing::GantryTest;
using testing::kExe;
using testing::kExeHost;

class FileInstallerTest : public GantryTest {};

TEST_F(FileInstallerTest, MovesTheMainExecutableUpAndCopiesThe32BitDrivers) {
  Boot(false);
  FileInstaller files;
  files.MoveMainExecutable();
  files.CopyDriverFiles();
  EXPECT_FALSE(ReadFile(std::string(kExeHost) + "/Varnholt.exe"));
  EXPECT_EQ(ReadFile("Program Files/Varnholt/Varnholt.exe"), Content("Varnholt.exe"));
  for (const char* name : {"RaVadIze.sys", "Dravik.sys"}) {
    EXPECT_EQ(ReadFile(std::string("Windows/System32/drivers/") + name), Content(name)) << name;
  }
  EXPECT_FALSE(ReadFile("Windows/System32/drivers/DravikX64.sys"));
  const std::u16string src = std::u16string(kExe) + u"\\Varnholt.exe";
  EXPECT_EQ(Log()[0], u"FileInstaller|MoveFile Successed:\r\n\tSrc:" + src +
                          u"\r\n\tDst:C:\\Program Files\\Varnholt\\Varnholt.exe\r\n");
  EXPECT_EQ(Log()[1], u"FileInstaller|CopyFile Successed:\r\n\tSrc:" + std::u16string(kExe) +
                          u"\\RaVadIze.sys\r\n\tDst:C:\\Windows\\system32\\Drivers\\RaVadIze.sys\r\n");
}

TEST_F(FileInstallerTest, CopiesThe64BitDriverPastRedirectionAndReportsAMissingExecutable) {
  Boot(true);
  std::filesystem::remove(HostPath(std::string(kExeHost) + "/Varnholt.exe"));
  FileInstaller files;
  files.MoveMainExecutable();
  files.CopyDriverFiles();
  EXPECT_EQ(ReadFile("Windows/System32/drivers/DravikX64.sys"), Content("DravikX64.sys"));
  EXPECT_FALSE(ReadFile("Windows/SysWOW64/drivers/DravikX64.sys")) << "redirection was off for the copy";
  EXPECT_FALSE(ReadFile("Windows/System32/drivers/RaVadIze.sys"));
  const std::vector<std::u16string> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], u"FileInstaller|MoveFile Failed: The system cannot find the file specified.\r\n\tSrc:" +
                        std::u16string(kExe) + u"\\Varnholt.exe\r\n\tDst:C:\\Program Files\\Varnholt\\Varnholt.exe\r\n");
}

struct ExpectedValue {
  const char16_t* key;
  const char16_t* value;
  std::u16string data;
};

std::vector<ExpectedValue> ExpectedValues() {
  const std::u16string exe = kExe;
  return {
      {u"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN", u"Varnholt-Tray", u"\"" + exe + u"\\orvstartup.exe\" -noui"},
      {u"Software\\Kelmory\\Varnholt\\", u"InstallDir", u"C:\\Program Files\\Varnholt"},
      {u"Software\\Kelmory\\Varnholt\\", u"Version", u"1.0.0.1"},
      {u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt\\", u"DisplayName", u"Varnholt (Remove Only)"},
      {u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt\\", u"UninstallString", exe + u"\\Uninstall.exe"},
  };
}

// The value's type and bytes in `view` (KEY_WOW64_32KEY or KEY_WOW64_64KEY).
bool ReadValue(const ExpectedValue& e, win::REGSAM view, win::DWORD* type, std::vector<win::BYTE>* data) {
  win::HKEY h = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, e.key, 0, win::KEY_READ | view, &h) != win::ERROR_SUCCESS) return false;
  data->resize(1024);
  win::DWORD size = 1024;
  const bool ok = win::RegQueryValueExW(h, e.value, nullptr, type, data->data(), &size) == win::ERROR_SUCCESS;
  win::RegCloseKey(h);
  data->resize(size);
  return ok;
}

TEST_F(FileInstallerTest, WritesTheFiveValuesInTheViewOfA32BitProgram) {
  for (bool is_64bit : {false, true}) {
    SCOPED_TRACE(is_64bit ? "64-bit" : "32-bit");
    Boot(is_64bit);
    RegistryInstaller().WriteValues();
    for (const ExpectedValue& e : ExpectedValues()) {
      win::DWORD type = 0;
      std::vector<win::BYTE> data;
      ASSERT_TRUE(ReadValue(e, win::KEY_WOW64_32KEY, &type, &data));
      EXPECT_EQ(type, win::REG_SZ);
      std::vector<win::BYTE> expected((e.data.size() + 1) * 2, 0);
      std::memcpy(expected.data(), e.data.data(), e.data.size() * 2);
      EXPECT_EQ(data, expected) << "the text and its terminator";
      if (is_64bit && std::u16string(e.value) != u"Varnholt-Tray") {
        EXPECT_FALSE(ReadValue(e, win::KEY_WOW64_64KEY, &type, &data)) << "not in the 64-bit view";
      }
    }
    ASSERT_EQ(Log().size(), 5u);
    EXPECT_EQ(Log()[2],
              u"RegistryInstaller|Write Registry Successed:\r\n\tKeyPath:Software\\Kelmory\\Varnholt\\\r\n\tValueName:"
              u"Version\r\n\tValue:1.0.0.1\r\n");
  }
}

TEST_F(FileInstallerTest, AKeyThatCannotBeCreatedFailsOnlyItsValue) {
  Boot(false);
  m_->sim_registry().LoadProfile(nlohmann::json::parse(R"({"HKLM\\Software\\Kelmory": {"access": "denied"}})"));
  RegistryInstaller().WriteValues();
  const std::vector<std::u16string> log = Log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1],
            u"RegistryInstaller|Write Registry Failed: Access is denied.\r\n\tKeyPath:Software\\Kelmory\\Varnholt\\\r\n"
            u"\tValueName:InstallDir\r\n\tValue:C:\\Program Files\\Varnholt\r\n");
  EXPECT_EQ(log[2].substr(0, 41), u"RegistryInstaller|Write Registry Failed: ");
  EXPECT_EQ(log[4].substr(0, 43), u"RegistryInstaller|Write Registry Successed:");
}

}  // namespace
}  // namespace gantry
