#include "installer/installer_main.h"

#include <gtest/gtest.h>

#include "installer/gantry_test_machine.h"
#include "platform/win/last_error.h"
#include "platform/win/registry.h"
#include "platform/win/waitable.h"

namespace gantry {
namespace {

using testing::GantryTest;
using testing::kExe;

const std::u16string kFolder = kExe;
const std::u16string kDrivers = u"C:\\Windows\\system32\\Drivers";

std::vector<std::u16string> Banner() {
  return {u"Gantry|*********************************************",
          u"Gantry|*          Varnholt Rtp Installer           *",
          u"Gantry|*                                           *",
          u"Gantry|*********************************************\r\n"};
}

std::u16string ToolLine(const char16_t* option, const char16_t* outcome = u"\tControl RTP service Successed...\r\n") {
  return u"RtpSvcContorller|=======  Control OrvRtp Service..\r\n\tCommand Line: \"" + kFolder + u"\\OrvRtp.exe\" " +
         option + u"\r\n" + outcome;
}

std::u16string Copied(const std::u16string& src, const std::u16string& dst) {
  return u"FileInstaller|CopyFile Successed:\r\n\tSrc:" + src + u"\r\n\tDst:" + dst + u"\r\n";
}

std::u16string Written(const std::u16string& key, const std::u16string& value, const std::u16string& data) {
  return u"RegistryInstaller|Write Registry Successed:\r\n\tKeyPath:" + key + u"\r\n\tValueName:" + value +
         u"\r\n\tValue:" + data + u"\r\n";
}

std::u16string Installed(const std::u16string& name) {
  return u"DriverInstaller|========= Install service: " + name +
         u" =========\r\n\tCreateService OK!\tSet InstallDir value Successed\r\n\tStartService OK!\r\n";
}

std::vector<std::u16string> Removed(const std::u16string& name) {
  return {u"DriverInstaller|===== UnInstall service: " + name + u" =====", u"DriverInstaller|OpenService OK!",
          u"DriverInstaller|ControlService STOP OK!", u"DriverInstaller|Disable service OK!"};
}

template <class... Parts>
std::vector<std::u16string> Join(const Parts&... parts) {
  std::vector<std::u16string> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

class InstallerMainTest : public GantryTest {
 protected:
  int Main(std::vector<std::u16string> args) {
    args.insert(args.begin(), kFolder + u"\\Gantry.exe");
    std::vector<const char16_t*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return InstallerMain(static_cast<int>(argv.size()), argv.data());
  }
  std::vector<std::u16string> Services() { return win::SimServices(*m_).ServiceNames(); }
  // The tool outlasts Gantry's wait on `option`.
  void Outlast(const char* option) {
    orvrtp::ToolState s = orvrtp::State(*m_);
    s.outlast = {option};
    s.outlast_ms = 1500;
    orvrtp::SetState(*m_, s);
    Settings().tool_wait_ms = 50;
  }
  void Install() {
    ASSERT_EQ(Main({u"-i"}), 0);
    win::JoinPrograms(*m_);
    tessel::ClearKeptLines(*m_);
  }
};

TEST_F(InstallerMainTest, InstallRunsTheToolAndEveryStepInOrder) {
  Boot(false);
  EXPECT_EQ(Main({u"-i"}), 0);
  const std::u16string run = u"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";
  const std::u16string product = u"Software\\Kelmory\\Varnholt\\";
  const std::u16string uninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt\\";
  const std::vector<std::u16string> steps = {
      ToolLine(u"-d"),
      ToolLine(u"-i"),
      u"FileInstaller|++++++++++++Begin to install files++++++++++++",
      u"FileInstaller|MoveFile Successed:\r\n\tSrc:" + kFolder +
          u"\\Varnholt.exe\r\n\tDst:C:\\Program Files\\Varnholt\\Varnholt.exe\r\n",
      Copied(kFolder + u"\\RaVadIze.sys", kDrivers + u"\\RaVadIze.sys"),
      Copied(kFolder + u"\\Dravik.sys", kDrivers + u"\\Dravik.sys"),
      u"RegistryInstaller|++++++++++++Begin to install registries++++++++++++",
      Written(run, u"Varnholt-Tray", u"\"" + kFolder + u"\\orvstartup.exe\" -noui"),
      Written(product, u"InstallDir", u"C:\\Program Files\\Varnholt"),
      Written(product, u"Version", u"1.0.0.1"),
      Written(uninstall, u"DisplayName", u"Varnholt (Remove Only)"),
      Written(uninstall, u"UninstallString", kFolder + u"\\Uninstall.exe"),
      u"DriverInstaller|++++++++++++Begin to install drivers++++++++++++",
      Installed(u"RaVadIze"),
      Installed(u"Dravik"),
      Installed(u"RKKSP"),
      Installed(u"RkSysKit"),
      Installed(u"OrvSysMon"),
      ToolLine(u"-s"),
      ToolLine(u"-e"),
  };
  EXPECT_EQ(Log(), Join(Banner(), steps));
  EXPECT_EQ(ToolRuns(), (std::vector<std::string>{"-d", "-i", "-s", "-e"}));
  win::ServiceRecord tool;
  ASSERT_TRUE(win::SimServices(*m_).Lookup(u"ORVRTP", &tool));
  EXPECT_EQ(tool.image_path, u"\"" + kFolder + u"\\OrvRtp.exe\"");
  EXPECT_EQ(tool.state, win::SERVICE_RUNNING);
  EXPECT_TRUE(orvrtp::State(*m_).self_protect);
}

TEST_F(InstallerMainTest, RemovalChecksThenStopsAndDisablesTheDrivers) {
  Boot(false);
  Install();
  const auto services_before = Services();
  EXPECT_EQ(Main({u"-U"}), 0);
  const std::u16string install = u"Gantry|Install Path [" + kFolder + u"].";
  const std::vector<std::u16string> checks = {
      install, u"Gantry|Self Process Path [" + kFolder + u"].", u"Gantry|Enter VerifyParentProcessImagePath", install,
      u"Gantry|Parent Process Path [" + kFolder + u"].", ToolLine(u"-d"), ToolLine(u"-t")};
  const std::vector<std::u16string> end = {ToolLine(u"-u")};
  EXPECT_EQ(Log(), Join(Banner(), checks, Removed(u"RaVadIze"), Removed(u"Dravik"), Removed(u"RKKSP"),
                        Removed(u"RkSysKit"), Removed(u"OrvSysMon"), end));
  EXPECT_EQ(ToolRuns(), (std::vector<std::string>{"-d", "-i", "-s", "-e", "-d", "-t", "-u"}));
  for (const char16_t* name : {u"RaVadIze", u"Dravik", u"RKKSP", u"RkSysKit", u"OrvSysMon"}) {
    win::ServiceRecord r;
    ASSERT_TRUE(win::SimServices(*m_).Lookup(name, &r));
    EXPECT_EQ(r.state, win::SERVICE_STOPPED);
    EXPECT_EQ(r.start_type, win::SERVICE_DISABLED);
  }
  EXPECT_FALSE(orvrtp::State(*m_).self_protect) << "not switched on again";
  EXPECT_EQ(ReadFile("Windows/System32/drivers/Dravik.sys"), Content("Dravik.sys"));

  // The tool's removal took its service, and with it the install folder: a second removal is refused.
  tessel::ClearKeptLines(*m_);
  Main({u"-u"});
  EXPECT_EQ(Log().back(), u"Gantry|Self process image is not in the install directory.");
}

TEST_F(InstallerMainTest, OptionsOtherThanInstallAndRemove) {
  struct Case {
    std::vector<std::u16string> args;
    std::vector<std::u16string> log;
    std::vector<std::string> runs;
  } cases[] = {
      {{}, {u"Gantry|Missing arguments, the program will exit."}, {}},
      {{u"-x", u"-i"}, Banner(), {}},
      {{u"-I"}, {}, {"-d", "-i", "-s", "-e"}},
  };
  for (const Case& c : cases) {
    Boot(false);
    EXPECT_EQ(Main(c.args), 0);
    if (!c.log.empty()) {
      EXPECT_EQ(Log(), c.log);
    }
    EXPECT_EQ(ToolRuns(), c.runs);
  }
}

TEST_F(InstallerMainTest, AToolInstallThatTimesOutInstallsNothingButProtectsAgain) {
  Boot(false);
  Outlast("-i");
  EXPECT_EQ(Main({u"-i"}), 0);
  EXPECT_EQ(Log(), Join(Banner(), std::vector<std::u16string>{
                                      ToolLine(u"-d"), ToolLine(u"-i", u"\tControl RTP service time out...\r\n"),
                                      ToolLine(u"-e")}));
  EXPECT_EQ(ToolRuns(), (std::vector<std::string>{"-d", "-i", "-e"}));
  EXPECT_FALSE(ReadFile("Windows/System32/drivers/Dravik.sys"));
  EXPECT_EQ(ReadFile(std::string(testing::kExeHost) + "/Varnholt.exe"), Content("Varnholt.exe"));
  EXPECT_EQ(Services(), (std::vector<std::u16string>{u"ORVRTP"})) << "only the slow tool's own service";
}

TEST_F(InstallerMainTest, AFailedWaitOrAMissingToolCountsAsFailure) {
  Boot(false);
  Settings().wait_for_tool = [](win::HANDLE, win::DWORD) {
    win::SetLastError(win::ERROR_INVALID_HANDLE);
    return win::WAIT_FAILED;
  };
  const std::size_t open = m_->handles().OpenCount();
  Main({u"-i"});
  const std::u16string failed = u"\tControl Failed: The handle is invalid.\r\n";
  EXPECT_EQ(Log(), Join(Banner(), std::vector<std::u16string>{ToolLine(u"-d", failed.c_str()),
                                                              u"Gantry|Failed to disable SelfProtect!",
                                                              ToolLine(u"-i", failed.c_str()),
                                                              ToolLine(u"-e", failed.c_str()),
                                                              u"Gantry|Failed to enable SelfProtect!"}));
  win::JoinPrograms(*m_);
  EXPECT_EQ(m_->handles().OpenCount(), open) << "the tool's handles are closed";

  Boot(false);
  std::filesystem::remove(HostPath(std::string(testing::kExeHost) + "/OrvRtp.exe"));
  Main({u"-i"});
  EXPECT_EQ(Log()[4], ToolLine(u"-d", u"\tControl Failed: The system cannot find the file specified.\r\n"));
}

TEST_F(InstallerMainTest, AStopThatTimesOutLeavesTheDriversAndProtectsAgain) {
  Boot(false);
  Install();
  Outlast("-t");
  Main({u"-u"});
  const std::vector<std::u16string> log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2], ToolLine(u"-t", u"\tControl RTP service time out...\r\n"));
  EXPECT_EQ(log.back(), ToolLine(u"-e"));
  EXPECT_EQ(ToolRuns(), (std::vector<std::string>{"-d", "-i", "-s", "-e", "-d", "-t", "-e"}));
  win::ServiceRecord r;
  ASSERT_TRUE(win::SimServices(*m_).Lookup(u"RKKSP", &r));
  EXPECT_EQ(r.state, win::SERVICE_RUNNING);
  EXPECT_EQ(r.start_type, win::SERVICE_SYSTEM_START);
}

TEST_F(InstallerMainTest, RemovalIsRefusedToForeignOrUnsignedCallers) {
  struct Case {
    const char* what;
    std::u16string parent_image;
    bool parent_signed;
    bool self_signed;
    std::u16string refusal;
  } cases[] = {
      {"foreign parent", u"C:\\Users\\User\\Downloads\\Uninstall.exe", true, true,
       u"Gantry|Parent process image is not in the install directory."},
      {"unsigned parent", kFolder + u"\\Uninstall.exe", false, true, u"Gantry|Parent process signature is not valid."},
      {"unsigned self", kFolder + u"\\Uninstall.exe", true, false, u"Gantry|Self process signature is not valid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Boot(false);
    Install();
    win::ProcessRecord parent;
    ASSERT_TRUE(win::MachineProcesses(*m_).Find(uninstaller_, &parent));
    parent.image_path = c.parent_image;
    win::MachineProcesses(*m_).Add(parent);
    tessel::TesselSettings trust;
    if (c.parent_signed) trust.kelmory_signed.push_back(c.parent_image);
    if (c.self_signed) trust.kelmory_signed.push_back(kFolder + u"\\Gantry.exe");
    tessel::SetSettings(*m_, trust);
    Main({u"-u"});
    const std::vector<std::u16string> log = Log();
    EXPECT_EQ(log.back(), c.refusal);
    if (c.what == std::string("foreign parent")) {
      EXPECT_EQ(log[log.size() - 2], u"Gantry|Parent Process Path [C:\\Users\\User\\Downloads].");
      EXPECT_EQ(log[log.size() - 3], u"Gantry|Install Path [" + kFolder + u"].");
    }
    EXPECT_EQ(ToolRuns().size(), 4u) << "the tool was not run";
    win::ServiceRecord r;
    ASSERT_TRUE(win::SimServices(*m_).Lookup(u"RKKSP", &r));
    EXPECT_EQ(r.state, win::SERVICE_RUNNING);
  }
}

}  // namespace
}  // namespace gantry
