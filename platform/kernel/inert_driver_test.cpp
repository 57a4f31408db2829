/*
 * Drives the inert images through the service calls a client would make on a scoped machine. The
 * first test starts one service whose file was written and one whose file was not, then reads both
 * images' event lists. The second registers another image type before and after
 * InstallInertDrivers and looks up which object each file name yields. Installation has to come
 * before a start, since the start looks for the image registered under the service's file name.
 */
#include "platform/kernel/inert_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/win/file_system.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/services.h"

namespace simkernel {
namespace {

using win::ScopedMachine;

// `relative` is joined to the host directory behind C:\, so forward slashes and parent directories
// work. A failed ASSERT_EQ leaves this helper but not the calling test.
void PutFile(win::Machine& m, const std::string& relative) {
  std::filesystem::path host;
  ASSERT_EQ(m.files().HostPath(u"C:\\", &host), win::ERROR_SUCCESS);
  host /= relative;
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host) << "driver";
}

// Creates `name` with `image` and starts it: the start's result and its last error.
std::pair<win::BOOL, win::DWORD> CreateAndStart(const char16_t* name, const char16_t* image) {
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  win::SC_HANDLE s = win::CreateServiceW(scm, name, name, win::SERVICE_ALL_ACCESS, win::SERVICE_KERNEL_DRIVER,
                                         win::SERVICE_SYSTEM_START, win::SERVICE_ERROR_NORMAL, image, nullptr,
                                         nullptr, nullptr, nullptr, nullptr);
  const win::BOOL ok = win::StartServiceW(s, 0, nullptr);
  // Read before the handles are closed, so that the two closing calls cannot change the value
  // being reported.
  const win::DWORD error = win::GetLastError();
  win::CloseServiceHandle(s);
  win::CloseServiceHandle(scm);
  return {ok, error};
}

TEST(InertDriverTest, LoadsWhenItsFileIsThereAndRecordsStartAndStop) {
  ScopedMachine m;
  InstallInertDrivers(*m);
  PutFile(*m, "Windows/System32/drivers/Dravik.sys");
  // Service and file names match without regard to case.
  EXPECT_EQ(CreateAndStart(u"Dravik", u"C:\\Windows\\System32\\DRIVERS\\dravik.SYS"), std::make_pair(win::TRUE, 0u));
  // No PutFile was made for this one: the image is registered, yet the start fails because the
  // file itself is absent.
  EXPECT_EQ(CreateAndStart(u"RkSysKit", u"C:\\Product\\RkSysKit.sys"),
            std::make_pair(win::FALSE, win::ERROR_FILE_NOT_FOUND));

  auto image = std::dynamic_pointer_cast<InertDriverImage>(win::Devices(*m).FindDriverImage(u"Dravik.sys"));
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->loaded());
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  win::SC_HANDLE s = win::OpenServiceW(scm, u"DRAVIK", win::SERVICE_ALL_ACCESS);
  win::SERVICE_STATUS status{};
  EXPECT_TRUE(win::ControlService(s, win::SERVICE_CONTROL_STOP, &status));
  win::CloseServiceHandle(s);
  win::CloseServiceHandle(scm);
  EXPECT_EQ(image->Events(), (std::vector<std::u16string>{u"load Dravik", u"unload Dravik"}));
  auto kit = std::dynamic_pointer_cast<InertDriverImage>(win::Devices(*m).FindDriverImage(u"RkSysKit.sys"));
  ASSERT_TRUE(kit);
  // A start without its file leaves a single "missing" entry and no "load".
  EXPECT_EQ(kit->Events(), (std::vector<std::u16string>{u"missing RkSysKit"}));
}

// Unrelated to InertDriverImage, so a dynamic cast or a pointer comparison tells which image holds
// a name.
class OtherImage final : public win::DriverImage {
 public:
  win::DWORD Load(const std::u16string&) override { return win::ERROR_SUCCESS; }
  win::DWORD Unload() override { return win::ERROR_SUCCESS; }
};

TEST(InertDriverTest, TheSystemMonitorDriverKeepsItsOwnImageEitherWay) {
  ScopedMachine m;
  auto first = std::make_shared<OtherImage>();
  win::Devices(*m).RegisterDriverImage(u"OrvSysMon.sys", first);
  InstallInertDrivers(*m);
  EXPECT_EQ(win::Devices(*m).FindDriverImage(u"OrvSysMon.sys"), first) << "registered before: kept";
  EXPECT_TRUE(std::dynamic_pointer_cast<InertDriverImage>(win::Devices(*m).FindDriverImage(u"OrvSysMonX64.sys")));
  auto later = std::make_shared<OtherImage>();
  win::Devices(*m).RegisterDriverImage(u"OrvSysMonX64.sys", later);
  EXPECT_EQ(win::Devices(*m).FindDriverImage(u"OrvSysMonX64.sys"), later) << "registered after: replaces";
  // The names outside the system-monitor pair get inert images whatever was registered for that
  // pair.
  for (const char16_t* file : kInertDriverFiles) {
    EXPECT_TRUE(std::dynamic_pointer_cast<InertDriverImage>(win::Devices(*m).FindDriverImage(file)));
  }
}

}  // namespace
}  // namespace simkernel
