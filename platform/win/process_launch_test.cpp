#include "platform/win/process_launch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/win/current_process.h"
#include "platform/win/file_system.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/processes.h"
#include "platform/win/threads.h"
#include "platform/win/waitable.h"

namespace win {
namespace {

// `relative` below C:\, with '/' between its components.
void PutFile(Machine& m, const std::string& relative) {
  std::filesystem::path host;
  ASSERT_EQ(m.files().HostPath(u"C:\\", &host), ERROR_SUCCESS);
  host /= relative;
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host) << "program";
}

struct Seen {
  DWORD pid = 0;
  std::u16string image;
  std::u16string command_line;
  DWORD parent = 0;
};

TEST(CreateProcessTest, RunsTheRegisteredProgramAsAChildProcessOfTheCaller) {
  ScopedMachine m;
  const std::u16string exe = u"C:\\Tools\\Tool.exe";
  PutFile(*m, "Tools/Tool.exe");
  Seen seen;
  RegisterProgram(*m, u"TOOL.EXE", [&](const std::u16string& line) -> DWORD {
    seen.pid = GetCurrentProcessId();
    seen.command_line = line;
    char16_t path[260] = {};
    GetModuleFileNameW(nullptr, path, 260);
    seen.image = path;
    ProcessRecord self;
    MachineProcesses(CurrentMachine()).Find(seen.pid, &self);
    seen.parent = self.parent_process_id;
    return 7;
  });
  const DWORD own = m->settings().current_process_id;
  const DWORD caller = NewProcessId(*m);
  ProcessRecord caller_record;
  caller_record.process_id = caller;
  caller_record.parent_process_id = own;
  caller_record.image_path = u"C:\\Setup\\Gantry.exe";
  ASSERT_TRUE(MachineProcesses(*m).Add(caller_record));

  PROCESS_INFORMATION info{};
  STARTUPINFOW startup{};
  std::u16string line = u"\"C:\\Tools\\Tool.exe\" -s";
  {
    ScopedCurrentProcess playing(*m, {caller, caller_record.image_path});
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_BREAKAWAY_FROM_JOB, nullptr,
                               nullptr, &startup, &info));
    EXPECT_EQ(GetCurrentProcessId(), caller);  // the starter keeps playing its own process
  }
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(info.hThread, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(seen.pid, info.dwProcessId);
  EXPECT_NE(seen.pid, caller);
  EXPECT_EQ(seen.parent, caller);
  EXPECT_EQ(seen.image, exe);
  EXPECT_EQ(seen.command_line, line);
  EXPECT_NE(info.dwThreadId, 0u);
  EXPECT_TRUE(CloseHandle(info.hProcess));
  EXPECT_TRUE(CloseHandle(info.hThread));
  JoinPrograms(*m);
  ProcessRecord gone;
  EXPECT_FALSE(MachineProcesses(*m).Find(seen.pid, &gone)) << "an ended process leaves the table";
  EXPECT_EQ(m->settings().current_process_id, own);
  EXPECT_EQ(GetCurrentProcessId(), own);
}

TEST(CreateProcessTest, ARunningProcessReportsStillActive) {
  ScopedMachine m;
  PutFile(*m, "Tools/Slow.exe");
  std::atomic<bool> release{false};
  RegisterProgram(*m, u"Slow.exe", [&](const std::u16string&) -> DWORD {
    while (!release) Sleep(1);
    return 0;
  });
  PROCESS_INFORMATION info{};
  std::u16string line = u"C:\\Tools\\Slow";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  release = true;
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  JoinPrograms(*m);
}

TEST(CreateProcessTest, FailsForMissingOrUnregisteredExecutables) {
  ScopedMachine m;
  PutFile(*m, "Tools/Unknown.exe");
  PutFile(*m, "Tools/Tool.exe");
  RegisterProgram(*m, u"Tool.exe", [](const std::u16string&) -> DWORD { return 0; });
  struct Case {
    const char16_t* line;
    DWORD error;
  } cases[] = {
      {u"\"C:\\Tools\\Missing.exe\" -i", ERROR_FILE_NOT_FOUND},
      {u"\"C:\\Tools\\Unknown.exe\" -i", ERROR_BAD_EXE_FORMAT},
      {u"Tool.exe -i", ERROR_FILE_NOT_FOUND},  // not a full path
      {u"\"C:\\Tools\" -i", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    std::u16string line = c.line;
    PROCESS_INFORMATION info{};
    SetLastError(0);
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    EXPECT_EQ(GetLastError(), c.error);
  }
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace win
