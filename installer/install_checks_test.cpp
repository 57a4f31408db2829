#include "installer/install_checks.h"

#include <gtest/gtest.h>

#include "installer/gantry_test_machine.h"
#include "installer/system_error.h"
#include "platform/win/registry.h"

namespace gantry {
namespace {

using testing::GantryTest;
using testing::kExe;

void SetToolImagePath(const std::u16string& text, bool terminated = true) {
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\services\\ORVRTP";
  ASSERT_EQ(win::SHSetValueW(win::HKEY_LOCAL_MACHINE, key.c_str(), u"ImagePath", win::REG_EXPAND_SZ, text.c_str(),
                             static_cast<win::DWORD>((text.size() + (terminated ? 1 : 0)) * 2)),
            win::ERROR_SUCCESS);
}

TEST(FormatSystemErrorTest, GivesTheSystemsTextWithoutLineBreaks) {
  win::ScopedMachine m;
  struct Case {
    win::DWORD code;
    const char16_t* text;
  } cases[] = {
      {0, u"The operation completed successfully."},
      {2, u"The system cannot find the file specified."},
      {193, u"%1 is not a valid Win32 application."},
      {1060, u"The specified service does not exist as an installed service."},
      {1073, u"The specified service already exists."},
      {0xDEAD, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSystemError(c.code), c.text) << c.code;
}

class InstallChecksTest : public GantryTest {};

TEST_F(InstallChecksTest, TheInstallFolderIsTheToolsFolderWithoutQuotes) {
  Boot(false);
  std::u16string folder = u"stale";
  EXPECT_FALSE(GetInstallFolder(&folder));
  EXPECT_EQ(folder, u"");
  struct Case {
    std::u16string image_path;
    bool terminated;
    std::u16string folder;
  } cases[] = {
      {u"\"" + std::u16string(kExe) + u"\\OrvRtp.exe\"", true, kExe},
      // A quoted path with arguments: the quotes go, then the last component with the arguments.
      {u"\"C:\\Program Files\\Varnholt\\1.0.0.1\\OrvRtp.exe\" -service", true, kExe},
      {u"C:\\Tools\\OrvRtp.exe", false, u"C:\\Tools"},
      // 260 characters without a terminator fill the 520 bytes and still end.
      {u"C:\\" + std::u16string(251, u'a') + u"\\b.exe", false, u"C:\\" + std::u16string(251, u'a')},
  };
  for (const Case& c : cases) {
    SetToolImagePath(c.image_path, c.terminated);
    EXPECT_TRUE(GetInstallFolder(&folder));
    EXPECT_EQ(folder, c.folder);
  }
  SetToolImagePath(u"C:\\" + std::u16string(300, u'a'));
  EXPECT_FALSE(GetInstallFolder(&folder)) << "longer than 520 bytes";
}

TEST_F(InstallChecksTest, ChecksSelfAndParentFoldersAndSignatures) {
  Boot(false);
  SetToolImagePath(u"\"" + std::u16string(kExe) + u"\\OrvRtp.exe\"");
  EXPECT_EQ(GetParentProcessId(), uninstaller_);
  EXPECT_TRUE(VerifySelfImagePath());
  EXPECT_TRUE(VerifyParentProcessImagePath());
  EXPECT_TRUE(VerifyParentProcessSignature());
  EXPECT_TRUE(VerifySelfSignature());
  const std::u16string install = u"Gantry|Install Path [" + std::u16string(kExe) + u"].";
  EXPECT_EQ(Log(), (std::vector<std::u16string>{install, u"Gantry|Self Process Path [" + std::u16string(kExe) + u"].",
                                                u"Gantry|Enter VerifyParentProcessImagePath", install,
                                                u"Gantry|Parent Process Path [" + std::u16string(kExe) + u"]."}));

  tessel::SetSettings(*m_, tessel::TesselSettings{});
  EXPECT_FALSE(VerifyParentProcessSignature());
  EXPECT_FALSE(VerifySelfSignature());
  tessel::TesselSettings chattra;
  chattra.chattra_signed = {std::u16string(kExe) + u"\\Uninstall.exe"};
  tessel::SetSettings(*m_, chattra);
  EXPECT_TRUE(VerifyParentProcessSignature()) << "either signature will do";

  PlayGantry(u"C:\\Temp\\Gantry.exe");
  EXPECT_FALSE(VerifySelfImagePath());
}

TEST_F(InstallChecksTest, AParentThatIsGoneFailsItsChecks) {
  Boot(false);
  SetToolImagePath(u"\"" + std::u16string(kExe) + u"\\OrvRtp.exe\"");
  ASSERT_TRUE(win::MachineProcesses(*m_).Remove(uninstaller_));
  tessel::ClearKeptLines(*m_);
  EXPECT_FALSE(VerifyParentProcessImagePath());
  EXPECT_FALSE(VerifyParentProcessSignature());
  EXPECT_EQ(Log(), (std::vector<std::u16string>{u"Gantry|Enter VerifyParentProcessImagePath",
                                                u"Gantry|OpenProcess failed [87]."}));
}

}  // namespace
}  // namespace gantry
