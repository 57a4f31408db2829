// Test helpers of the path and process tests: files and folders on the current machine, and a
// machine with an interactive user's processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/sys/process_query_setup.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/machine.h"
#include "platform/win/processes.h"

namespace sys_testing {

// Creates every folder of `path`'s folder part, then the file with `bytes`.
inline bool MakeFile(const std::u16string& path, const std::vector<std::uint8_t>& bytes = {'x'}) {
  for (std::size_t slash = path.find(u'\\', 3); slash != std::u16string::npos; slash = path.find(u'\\', slash + 1)) {
    win::CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
  }
  const win::HANDLE f = win::CreateFileW(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                         win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == win::INVALID_HANDLE_VALUE) return false;
  win::DWORD written = 0;
  const bool ok = bytes.empty() || win::WriteFile(f, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written,
                                                  nullptr);
  win::CloseHandle(f);
  return ok;
}


// A machine, 32- or 64-bit, with an interactive user's explorer.exe (1500, "PC\alice"), its
// child app.exe (2000) and the engine's own process; the process-query facts are found afresh
// for it.
class ProcessMachine {
 public:
  static constexpr win::DWORD kExplorer = 1500;
  static constexpr win::DWORD kApp = 2000;

  explicit ProcessMachine(bool is_64bit) {
    machine->os().is_64bit = is_64bit;
    ForgetProcessQueryFacts();
    win::ProcessRecord explorer;
    explorer.process_id = kExplorer;
    explorer.parent_process_id = 900;
    explorer.image_path = u"C:\\Windows\\explorer.exe";
    explorer.session_id = 1;
    explorer.user = u"PC\\alice";
    win::ProcessRecord app;
    app.process_id = kApp;
    app.parent_process_id = kExplorer;
    app.image_path = u"C:\\Apps\\app.exe";
    app.command_line = u"\"C:\\Apps\\app.exe\" --open C:\\Docs\\a.txt";
    app.window_title = u"Report - App";
    app.current_directory = u"C:\\Docs\\";
    app.session_id = 1;
    app.wow64 = is_64bit;
    app.user = u"PC\\alice";
    win::Processes& table = win::MachineProcesses(*machine);
    table.Add(explorer);
    table.Add(app);
  }
  ~ProcessMachine() { ForgetProcessQueryFacts(); }

  win::Processes& table() { return win::MachineProcesses(*machine); }
  // Changes the record of `pid` in place.
  template <class F>
  void Edit(win::DWORD pid, F f) {
    win::ProcessRecord r;
    table().Find(pid, &r);
    f(r);
    table().Add(r);
  }

  win::ScopedMachine machine;
};

}  // namespace sys_testing
