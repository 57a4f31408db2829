#include "platform/win/processes.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/os_version.h"

namespace {

// Session 1 differs from the default 0, so a test can tell a stored session from an unset one.
// Command line, user, threads and wow64 keep their defaults.
win::ProcessRecord Record(win::DWORD pid, win::DWORD parent, const std::u16string& image) {
  win::ProcessRecord r;
  r.process_id = pid;
  r.parent_process_id = parent;
  r.image_path = image;
  r.session_id = 1;
  return r;
}

class ProcessTable : public ::testing::Test {
 protected:
  // Must stay declared before `table`: members are initialised in this order, and the reference is
  // taken from this machine.
  win::ScopedMachine machine;
  win::Processes& table = win::MachineProcesses(*machine);
};

TEST_F(ProcessTable, HoldsTheOwnProcessAndWhatIsAdded) {
  const win::DWORD own = machine->settings().current_process_id;
  EXPECT_TRUE(table.Find(own, nullptr));
  ASSERT_TRUE(table.Add(Record(500, 4, u"C:\\Windows\\explorer.exe")));
  EXPECT_FALSE(table.Add(Record(0, 0, u"C:\\idle")));
  win::ProcessRecord r;
  ASSERT_TRUE(table.Find(500, &r));
  EXPECT_EQ(r.image_path, u"C:\\Windows\\explorer.exe");
  // Adding the same id replaces the record.
  table.Add(Record(500, 4, u"C:\\other.exe"));
  ASSERT_TRUE(table.Find(500, &r));
  EXPECT_EQ(r.image_path, u"C:\\other.exe");
  EXPECT_TRUE(table.Remove(500));
  EXPECT_FALSE(table.Remove(500));
  EXPECT_FALSE(table.Find(500, &r));
  // Another machine has its own table.
  win::Machine other;
  EXPECT_FALSE(win::MachineProcesses(other).Find(500, nullptr));
}

TEST_F(ProcessTable, OpenProcessAndImageNames) {
  table.Add(Record(800, 500, u"C:\\Program Files\\App\\app.exe"));
  // Clears the last error, so that the code checked below must come from OpenProcess.
  win::SetLastError(0);
  EXPECT_EQ(win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, 801), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, 0), nullptr);

  win::HANDLE h = win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, 800);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(win::GetProcessId(h), 800u);
  char16_t name[64];
  win::DWORD size = 64;
  ASSERT_TRUE(win::QueryFullProcessImageNameW(h, 0, name, &size));
  EXPECT_EQ(std::u16string(name), u"C:\\Program Files\\App\\app.exe");
  // "C:\" is 3 units, "Program Files\" 14, "App\" 4 and "app.exe" 7, which makes 28 without the
  // terminator.
  EXPECT_EQ(size, 28u);
  size = 28;  // no room for the terminator
  EXPECT_FALSE(win::QueryFullProcessImageNameW(h, 0, name, &size));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  // The handle keeps answering after the process left the table.
  table.Remove(800);
  // size is still 28 after the failed call. Without the reset, the next call would fail for lack
  // of room and say nothing about the handle.
  size = 64;
  EXPECT_TRUE(win::QueryFullProcessImageNameW(h, 0, name, &size));
  EXPECT_TRUE(win::CloseHandle(h));
  EXPECT_EQ(win::GetProcessId(win::GetCurrentProcess()), machine->settings().current_process_id);

  // 9 is neither the default session nor the one Record sets, so the final check shows that the
  // call wrote a value.
  win::DWORD session = 9;
  // Lookups by id read the live table, so 800 is unknown here although its open handle still
  // answered above.
  EXPECT_FALSE(win::ProcessIdToSessionId(800, &session));
  table.Add(Record(801, 0, u"C:\\x.exe"));
  EXPECT_TRUE(win::ProcessIdToSessionId(801, &session));
  EXPECT_EQ(session, 1u);
}

TEST_F(ProcessTable, ToolhelpListsProcessesAndThreadsInIdOrder) {
  win::ProcessRecord a = Record(900, 4, u"C:\\Windows\\explorer.exe");
  a.threads = {{1000, 0x401000, {}}, {1004, 0x402000, {}}};
  table.Add(a);
  table.Add(Record(600, 900, u"C:\\Tools\\child.exe"));
  win::HANDLE snap = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS | win::TH32CS_SNAPTHREAD, 0);
  ASSERT_NE(snap, win::INVALID_HANDLE_VALUE);
  win::PROCESSENTRY32W e{};
  e.dwSize = sizeof(e) - 1;
  EXPECT_FALSE(win::Process32FirstW(snap, &e));
  EXPECT_EQ(win::GetLastError(), win::ERROR_BAD_LENGTH);
  e.dwSize = sizeof(e);
  std::vector<win::DWORD> ids;
  for (bool ok = win::Process32FirstW(snap, &e); ok; ok = win::Process32NextW(snap, &e)) {
    ids.push_back(e.th32ProcessID);
    if (e.th32ProcessID == 600) {
      EXPECT_EQ(std::u16string(e.szExeFile), u"child.exe");
      EXPECT_EQ(e.th32ParentProcessID, 900u);
    }
  }
  EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_FILES);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids.size(), 3u);  // the own process too
  win::THREADENTRY32 t{};
  t.dwSize = sizeof(t);
  ASSERT_TRUE(win::Thread32First(snap, &t));
  EXPECT_EQ(t.th32ThreadID, 1000u);
  EXPECT_EQ(t.th32OwnerProcessID, 900u);
  ASSERT_TRUE(win::Thread32Next(snap, &t));
  EXPECT_FALSE(win::Thread32Next(snap, &t));
  win::CloseHandle(snap);
  EXPECT_EQ(win::CreateToolhelp32Snapshot(0, 0), win::INVALID_HANDLE_VALUE);
}

TEST_F(ProcessTable, ProfileSectionRoundTripsAndMalformedOnesChangeNothing) {
  win::ProcessRecord r = Record(1200, 900, u"C:\\Program Files\\Ünïcode\\a.exe");
  r.command_line = u"\"C:\\Program Files\\Ünïcode\\a.exe\" -x";
  r.wow64 = true;
  r.user = u"PC\\alice";
  r.threads = {{4000, 0x1234, {}}};
  table.Add(r);
  nlohmann::json section;
  table.SaveProfile(section);

  win::Machine other;
  win::Processes& copy = win::MachineProcesses(other);
  copy.LoadProfile(section);
  win::ProcessRecord back;
  ASSERT_TRUE(copy.Find(1200, &back));
  EXPECT_EQ(back.image_path, r.image_path);
  EXPECT_EQ(back.command_line, r.command_line);
  EXPECT_TRUE(back.wow64);
  EXPECT_EQ(back.user, r.user);
  ASSERT_EQ(back.threads.size(), 1u);
  EXPECT_EQ(back.threads[0].start_address, 0x1234u);

  for (const char* bad : {R"([{"parent": 1}])", R"([{"pid": 0}])", R"({"pid": 5})", R"([{"pid": 5, "image": 7}])"}) {
    EXPECT_ANY_THROW(copy.LoadProfile(nlohmann::json::parse(bad))) << bad;
    EXPECT_TRUE(copy.Find(1200, nullptr)) << bad;
  }
}

TEST(MachineProcesses, ReadsTheSectionOfALoadedProfile) {
  win::Machine base;  // owns the folder, removed with it
  {
    // The enclosing block closes the stream, so the file is complete on disk before Load reads it.
    std::ofstream out(base.root() / "machine.json");
    out << R"({"processes": [{"pid": 321, "parent": 4, "image": "C:\\x.exe"}]})";
  }
  std::string error;
  auto m = win::Machine::Load(base.root(), &error);
  ASSERT_TRUE(m) << error;
  win::ProcessRecord r;
  ASSERT_TRUE(win::MachineProcesses(*m).Find(321, &r));
  EXPECT_EQ(r.image_path, u"C:\\x.exe");
  // The profile lists only 321, yet the own process is present because loading starts from it.
  EXPECT_TRUE(win::MachineProcesses(*m).Find(m->settings().current_process_id, nullptr));
}

TEST(MachineProcesses, TheMachineSaveWritesTheTableBack) {
  win::Machine a;
  ASSERT_TRUE(win::MachineProcesses(a).Add(Record(640, 4, u"C:\\Windows\\explorer.exe")));
  std::string error;
  ASSERT_TRUE(a.Save(&error)) << error;
  auto b = win::Machine::Load(a.root(), &error);
  ASSERT_TRUE(b) << error;
  win::ProcessRecord r;
  ASSERT_TRUE(win::MachineProcesses(*b).Find(640, &r));
  EXPECT_EQ(r.image_path, u"C:\\Windows\\explorer.exe");
  // An empty error shows that the saved section could be read again in full.
  EXPECT_EQ(win::MachineProcesses(*b).profile_error(), "");
}

TEST(MachineProcesses, AMalformedSectionLeavesTheOwnProcessAndIsKeptOnSave) {
  win::Machine a;
  // The pid is valid and the image is not, so reading fails partway through the entry and process
  // 7 must not appear.
  const nlohmann::json bad = nlohmann::json::parse(R"([{"pid": 7, "image": 12}])");
  {
    std::ofstream out(a.root() / "machine.json");
    out << nlohmann::json({{"processes", bad}}).dump();
  }
  std::string error;
  auto b = win::Machine::Load(a.root(), &error);
  // Load itself succeeds: the malformed section is reported through the table's profile_error()
  // instead.
  ASSERT_TRUE(b) << error;
  win::Processes& table = win::MachineProcesses(*b);
  EXPECT_FALSE(table.Find(7, nullptr));
  EXPECT_TRUE(table.Find(b->settings().current_process_id, nullptr));
  EXPECT_NE(table.profile_error(), "");
  table.Add(Record(900, 4, u"C:\\x.exe"));  // not saved over the section this build cannot read
  // Compares parsed JSON, so spacing in the written text does not matter. Process 900 must be
  // absent from it.
  EXPECT_EQ(nlohmann::json::parse(b->ProfileText()).at("processes"), bad);
}

}  // namespace
