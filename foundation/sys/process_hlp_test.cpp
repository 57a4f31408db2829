#include "foundation/sys/process_hlp.h"

#include <thread>

#include <gtest/gtest.h>

#include "foundation/sys/sys_testing.h"
#include "platform/win/identity.h"
#include "platform/win/last_error.h"
#include "platform/win/os_version.h"
#include "platform/win/process_memory.h"

namespace {

using sys_testing::ProcessMachine;

class ProcessHlpRoads : public ::testing::TestWithParam<bool> {
 protected:
  ProcessMachine m{GetParam()};
  CHipsProcessHlp& hlp = *CHipsProcessHlp::Instance();
};

TEST_P(ProcessHlpRoads, ImagePathParentAndCommandLine) {
  char16_t path[win::MAX_PATH] = {};
  ASSERT_EQ(hlp.GetProcessImagePath(ProcessMachine::kApp, path), 1);
  EXPECT_EQ(std::u16string(path), u"C:\\Apps\\app.exe");
  EXPECT_EQ(hlp.GetProcessImagePath(0, path), 0);
  EXPECT_EQ(hlp.GetProcessImagePath(4242, path), 0);
  EXPECT_EQ(hlp.GetProcessImagePath(ProcessMachine::kApp, nullptr), 0);

  std::uint32_t parent = 0;
  ASSERT_EQ(hlp.GetParentProcessPath(path, ProcessMachine::kApp, &parent), 1);
  EXPECT_EQ(parent, ProcessMachine::kExplorer);
  EXPECT_EQ(std::u16string(path), u"C:\\Windows\\explorer.exe");
  parent = 0;  // the parent's parent is gone: its id is still reported
  EXPECT_EQ(hlp.GetParentProcessPath(path, ProcessMachine::kExplorer, &parent), 0);
  EXPECT_EQ(parent, 900u);

  const std::u16string line = u"\"C:\\Apps\\app.exe\" --open C:\\Docs\\a.txt";
  char16_t buffer[128] = {};
  const auto exact = static_cast<std::uint32_t>((line.size() + 1) * sizeof(char16_t));
  ASSERT_EQ(hlp.GetProcessCommandLine(exact, buffer, ProcessMachine::kApp), 1);
  EXPECT_EQ(std::u16string(buffer), line);
  EXPECT_EQ(hlp.GetProcessCommandLine(exact - 2, buffer, ProcessMachine::kApp), 0);  // no room for the terminator

  EXPECT_EQ(hlp.IsWow64ProcessById(ProcessMachine::kApp), GetParam() ? 1 : 0);
  EXPECT_EQ(hlp.IsWow64ProcessById(4242), 0);
  EXPECT_EQ(m.machine->handles().OpenCount(), 0u);
}

TEST_P(ProcessHlpRoads, TheWow64CommandLineIsReadFromThe64BitBlock) {
  char16_t buffer[64] = {};
  const int read = hlp.GetWow64ProcessCommandLine(sizeof(buffer), buffer, ProcessMachine::kApp);
  EXPECT_EQ(read, GetParam() ? 1 : 0);
  if (GetParam()) {
    EXPECT_EQ(std::u16string(buffer), u"\"C:\\Apps\\app.exe\" --open C:\\Docs\\a.txt");
  }
}

INSTANTIATE_TEST_SUITE_P(Bits, ProcessHlpRoads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Wow64" : "Native32"; });

TEST(ProcessHlp, DevicePathToDosPathReplacesOnlyAWholeDevicePrefix) {
  win::ScopedMachine machine;
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"\\Device\\HarddiskVolume1\\Apps\\a.exe", u"C:\\Apps\\a.exe"},
      {u"\\Device\\HarddiskVolume12\\a.exe", nullptr},
      {u"\\Device\\HarddiskVolume1", nullptr},
      {u"C:\\already.exe", nullptr},
  };
  for (const auto& [device, dos] : cases) {
    char16_t path[win::MAX_PATH + 1] = {};
    std::char_traits<char16_t>::copy(path, device, std::char_traits<char16_t>::length(device));
    EXPECT_EQ(CHipsProcessHlp::Instance()->DevicePathToDosPath(path), dos != nullptr ? 1 : 0);
    EXPECT_EQ(std::u16string(path), dos != nullptr ? dos : device);
  }
}

bool DebugOn(win::Machine& m) {
  return win::MachineIdentity(m).DebugPrivilegeEnabled(m.settings().current_process_id);
}

void SetDebugDirectly(bool on) {
  win::HANDLE token = nullptr;
  ASSERT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES, &token));
  win::TOKEN_PRIVILEGES p{1, {{{0, 0}, on ? win::SE_PRIVILEGE_ENABLED : 0}}};
  ASSERT_TRUE(win::LookupPrivilegeValueW(nullptr, win::SE_DEBUG_NAME, &p.Privileges[0].Luid));
  ASSERT_TRUE(win::AdjustTokenPrivileges(token, win::FALSE, &p, sizeof(p), nullptr, nullptr));
  win::CloseHandle(token);
}

TEST(ProcessHlp, DebugPrivilegeIsCountedAndRestoresTheStateItFound) {
  ProcessMachine m(false);
  CHipsProcessHlp& hlp = *CHipsProcessHlp::Instance();
  ASSERT_FALSE(DebugOn(*m.machine));
  EXPECT_TRUE(hlp.EnableDebugPrivilege(true));
  EXPECT_TRUE(hlp.EnableDebugPrivilege(true));
  EXPECT_TRUE(hlp.EnableDebugPrivilege(false));
  EXPECT_TRUE(DebugOn(*m.machine));  // the outer holder still wants it
  EXPECT_TRUE(hlp.EnableDebugPrivilege(false));
  EXPECT_FALSE(DebugOn(*m.machine));

  SetDebugDirectly(true);  // an enable of its own, as the process tree keeps one
  EXPECT_TRUE(hlp.EnableDebugPrivilege(true));
  EXPECT_TRUE(hlp.EnableDebugPrivilege(false));
  EXPECT_TRUE(DebugOn(*m.machine));
  char16_t path[win::MAX_PATH] = {};
  std::uint32_t parent = 0;
  ForgetProcessQueryFacts();
  m.machine->os().is_64bit = true;  // the WOW64 road brackets its opens with this switch
  EXPECT_EQ(hlp.GetParentProcessPath(path, ProcessMachine::kApp, &parent), 1);
  EXPECT_TRUE(DebugOn(*m.machine));
  SetDebugDirectly(false);
  EXPECT_EQ(m.machine->handles().OpenCount(), 0u);
}

TEST(ProcessHlp, DebugPrivilegeFailsForAnAccountThatDoesNotHoldIt) {
  ProcessMachine m(false);
  m.Edit(m.machine->settings().current_process_id, [](win::ProcessRecord& r) { r.user = u"PC\\bob"; });
  EXPECT_FALSE(CHipsProcessHlp::Instance()->EnableDebugPrivilege(true));
  EXPECT_FALSE(DebugOn(*m.machine));
}

TEST(ProcessHlp, ImpersonatesTheExplorerUserOnTheCallingThreadOnly) {
  ProcessMachine m(false);
  ASSERT_EQ(win::ThreadAccount(), u"SYSTEM");
  ASSERT_EQ(ImpersonateExplorerUser(), 1);
  EXPECT_EQ(win::ThreadAccount(), u"PC\\alice");
  std::u16string other;
  std::thread([&other] { other = win::ThreadAccount(); }).join();
  EXPECT_EQ(other, u"SYSTEM");
  EXPECT_TRUE(RevertToSelf());
  EXPECT_EQ(win::ThreadAccount(), u"SYSTEM");
  EXPECT_EQ(m.machine->handles().OpenCount(), 0u);

  m.table().Remove(ProcessMachine::kExplorer);
  EXPECT_EQ(ImpersonateExplorerUser(), 0);
  EXPECT_EQ(win::ThreadAccount(), u"SYSTEM");
}

// Opens the token with just the rights of its caller, and fails ImpersonateLoggedOnUser when
// those are short of query and duplicate.
class RecordingIdentity : public win::IdentityWrapper {
 public:
  using IdentityWrapper::IdentityWrapper;
  win::BOOL OpenProcessToken(win::HANDLE process, win::DWORD access, win::HANDLE* token) override {
    access_ = access;
    return IdentityWrapper::OpenProcessToken(process, access, token);
  }
  win::BOOL ImpersonateLoggedOnUser(win::HANDLE token) override {
    if (fail_) {
      win::SetLastError(win::ERROR_ACCESS_DENIED);
      return win::FALSE;
    }
    return IdentityWrapper::ImpersonateLoggedOnUser(token);
  }
  win::DWORD access_ = 0;
  bool fail_ = false;
};

TEST(ProcessHlp, ImpersonationOpensTheTokenForQueryAndDuplicateAndClosesItOnFailure) {
  ProcessMachine m(false);
  RecordingIdentity identity(&win::MachineIdentity(*m.machine));
  win::SetIdentityOverride(*m.machine, &identity);
  ASSERT_EQ(ImpersonateExplorerUser(), 1);
  EXPECT_EQ(identity.access_, win::TOKEN_QUERY | win::TOKEN_DUPLICATE);
  RevertToSelf();
  identity.fail_ = true;
  EXPECT_EQ(ImpersonateExplorerUser(), 0);
  EXPECT_EQ(win::ThreadAccount(), u"SYSTEM");
  EXPECT_EQ(m.machine->handles().OpenCount(), 0u);
  win::SetIdentityOverride(*m.machine, nullptr);
}

}  // namespace
