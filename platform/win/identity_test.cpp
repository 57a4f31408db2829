#include "platform/win/identity.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/os_version.h"
#include "platform/win/processes.h"

namespace {

win::TOKEN_PRIVILEGES Debug(bool on) {
  win::TOKEN_PRIVILEGES p{};
  p.PrivilegeCount = 1;
  EXPECT_TRUE(win::LookupPrivilegeValueW(nullptr, win::SE_DEBUG_NAME, &p.Privileges[0].Luid));
  p.Privileges[0].Attributes = on ? win::SE_PRIVILEGE_ENABLED : 0;
  return p;
}

TEST(Identity, TheDebugPrivilegeIsAdjustedOnlyWithTheRightAndOnlyForAnAccountHoldingIt) {
  win::ScopedMachine machine;
  const win::DWORD own = machine->settings().current_process_id;
  win::HANDLE token = nullptr;
  ASSERT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY, &token));
  win::TOKEN_PRIVILEGES on = Debug(true);
  EXPECT_FALSE(win::AdjustTokenPrivileges(token, win::FALSE, &on, sizeof(on), nullptr, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::CloseHandle(token);

  ASSERT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES, &token));
  win::TOKEN_PRIVILEGES previous{};
  ASSERT_TRUE(win::AdjustTokenPrivileges(token, win::FALSE, &on, sizeof(on), &previous, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u);
  EXPECT_TRUE(win::MachineIdentity(*machine).DebugPrivilegeEnabled(own));
  win::TOKEN_PRIVILEGES off = Debug(false);
  ASSERT_TRUE(win::AdjustTokenPrivileges(token, win::FALSE, &off, sizeof(off), &previous, nullptr));
  EXPECT_EQ(previous.Privileges[0].Attributes, win::SE_PRIVILEGE_ENABLED);
  EXPECT_FALSE(win::MachineIdentity(*machine).DebugPrivilegeEnabled(own));
  win::CloseHandle(token);

  win::ProcessRecord user;
  user.process_id = 2000;
  user.user = u"PC\\bob";
  win::MachineProcesses(*machine).Add(user);
  const win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, 2000);
  ASSERT_TRUE(win::OpenProcessToken(process, win::TOKEN_ADJUST_PRIVILEGES, &token));
  EXPECT_TRUE(win::AdjustTokenPrivileges(token, win::FALSE, &on, sizeof(on), nullptr, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_ALL_ASSIGNED);
  EXPECT_FALSE(win::MachineIdentity(*machine).DebugPrivilegeEnabled(2000));
  win::CloseHandle(token);
  win::CloseHandle(process);
  win::LUID luid{};
  EXPECT_FALSE(win::LookupPrivilegeValueW(nullptr, u"SeTcbPrivilege", &luid));
  EXPECT_EQ(machine->handles().OpenCount(), 0u);
}

TEST(Identity, ImpersonationIsPerThreadAndNeedsQueryAndDuplicate) {
  win::ScopedMachine machine;
  win::ProcessRecord user;
  user.process_id = 2000;
  user.user = u"PC\\alice";
  win::MachineProcesses(*machine).Add(user);
  const win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, 2000);
  win::HANDLE query_only = nullptr;
  win::HANDLE token = nullptr;
  ASSERT_TRUE(win::OpenProcessToken(process, win::TOKEN_QUERY, &query_only));
  ASSERT_TRUE(win::OpenProcessToken(process, win::TOKEN_QUERY | win::TOKEN_DUPLICATE, &token));
  EXPECT_FALSE(win::ImpersonateLoggedOnUser(query_only));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(win::ImpersonateLoggedOnUser(process));  // a process handle is no token
  EXPECT_EQ(win::ThreadAccount(), u"SYSTEM");

  ASSERT_TRUE(win::ImpersonateLoggedOnUser(token));
  EXPECT_EQ(win::ThreadAccount(), u"PC\\alice");
  std::u16string elsewhere;
  std::thread([&] { elsewhere = win::ThreadAccount(); }).join();
  EXPECT_EQ(elsewhere, u"SYSTEM");
  EXPECT_TRUE(win::RevertToSelf());
  EXPECT_EQ(win::ThreadAccount(), u"SYSTEM");
  EXPECT_TRUE(win::RevertToSelf());  // nothing to end
  for (win::HANDLE h : {query_only, token, process}) win::CloseHandle(h);
}

}  // namespace
