#include "installer/installer_main.h"

#include <string>

#include "installer/driver_installer.h"
#include "installer/file_installer.h"
#include "installer/install_checks.h"
#include "installer/log_text.h"
#include "installer/registry_installer.h"
#include "installer/rtp_tool.h"
#include "platform/win/path_text.h"

namespace gantry {
namespace {

constexpr int kBannerWidth = 45;

void LogBanner() {
  const std::u16string stars(kBannerWidth, u'*');
  std::u16string product = u"*" + std::u16string(10, u' ') + u"Varnholt Rtp Installer";
  product += std::u16string(kBannerWidth - 1 - product.size(), u' ') + u"*";
  const std::u16string blank = u"*" + std::u16string(kBannerWidth - 2, u' ') + u"*";
  LogText(kTagGantry, stars);
  LogText(kTagGantry, product);
  LogText(kTagGantry, blank);
  LogText(kTagGantry, stars + u"\r\n");
}

void Install() {
  if (!RunRtpTool(kRtpProtectOff)) LogText(kTagGantry, u"Failed to disable SelfProtect!");
  if (RunRtpTool(kRtpInstall)) {
    LogText(kTagFiles, u"++++++++++++Begin to install files++++++++++++");
    FileInstaller::GetInstance().MoveMainExecutable();
    FileInstaller::GetInstance().CopyDriverFiles();
    LogText(kTagRegistry, u"++++++++++++Begin to install registries++++++++++++");
    RegistryInstaller::GetInstance().WriteValues();
    DriverInstaller::GetInstance().InstallDrivers();
    RunRtpTool(kRtpStart);
  }
  if (!RunRtpTool(kRtpProtectOn)) LogText(kTagGantry, u"Failed to enable SelfProtect!");
}

void Remove() {
  struct Check {
    bool (*verify)();
    const char16_t* refusal;
  };
  static constexpr Check kChecks[] = {
      {&VerifySelfImagePath, u"Self process image is not in the install directory."},
      {&VerifyParentProcessImagePath, u"Parent process image is not in the install directory."},
      {&VerifyParentProcessSignature, u"Parent process signature is not valid."},
      {&VerifySelfSignature, u"Self process signature is not valid."},
  };
  for (const Check& check : kChecks) {
    if (!check.verify()) {
      LogText(kTagGantry, check.refusal);
      return;
    }
  }
  if (!RunRtpTool(kRtpProtectOff)) LogText(kTagGantry, u"Failed to disable SelfProtect!");
  if (!RunRtpTool(kRtpStop)) {
    // The product stays installed: its self-protection, switched off above, goes back on.
    RunRtpTool(kRtpProtectOn);
    return;
  }
  DriverInstaller::GetInstance().UninstallDrivers();
  RunRtpTool(kRtpRemove);
}

}  // namespace

int InstallerMain(int argc, const char16_t* const* argv) {
  if (argc <= 1) {
    LogText(kTagGantry, u"Missing arguments, the program will exit.");
    return 0;
  }
  LogBanner();
  const std::u16string option = win::path_text::Upper(argv[1] ? argv[1] : u"");
  if (option == u"-I") {
    Install();
  } else if (option == u"-U") {
    Remove();
  }
  return 0;
}

}  // namespace gantry
