#include "platform/win/process_launch.h"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/current_process.h"
#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/os_version.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/path_text.h"
#include "platform/win/processes.h"
#include "platform/win/threads.h"

namespace win {
namespace {

// The handle of a started program's primary thread: signalled when the program returns.
class PrimaryThread final : public OneShotSignal {};

class Launcher final : public MachinePart {
 public:
  explicit Launcher(Machine&) {}
  ~Launcher() override { Join(); }

  void Register(const std::u16string& name, ProgramMain main) {
    std::lock_guard<std::mutex> lock(mu_);
    if (main) {
      programs_[path_text::Upper(name)] = std::move(main);
    } else {
      programs_.erase(path_text::Upper(name));
    }
  }

  ProgramMain Find(const std::u16string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = programs_.find(path_text::Upper(name));
    return it == programs_.end() ? ProgramMain() : it->second;
  }

  void Start(std::thread t) {
    std::lock_guard<std::mutex> lock(mu_);
    threads_.push_back(std::move(t));
  }

  void Join() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard<std::mutex> lock(mu_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (std::thread& t : threads) t.join();
    }
  }

  std::mutex& id_mu() { return id_mu_; }

 private:
  mutable std::mutex mu_;
  std::map<std::u16string, ProgramMain> programs_;  // by upper-cased file name
  std::vector<std::thread> threads_;
  std::mutex id_mu_;  // two starts never pick the same id
};

Launcher& LauncherOf(Machine& m) { return m.Part<Launcher>("program_launcher"); }

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The executable named by the start: the application, or the command line's first token.
std::u16string ExecutableOf(LPCWSTR application, LPCWSTR command_line) {
  if (application && *application) return application;
  std::u16string line = command_line ? command_line : u"";
  std::size_t start = line.find_first_not_of(u" \t");
  if (start == std::u16string::npos) return {};
  std::u16string exe;
  if (line[start] == u'"') {
    const std::size_t end = line.find(u'"', start + 1);
    exe = line.substr(start + 1, end == std::u16string::npos ? std::u16string::npos : end - start - 1);
  } else {
    const std::size_t end = line.find_first_of(u" \t", start);
    exe = line.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  }
  const std::size_t slash = exe.find_last_of(u"\\/");
  const std::size_t dot = exe.find_last_of(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) exe += u".exe";
  return exe;
}

bool IsFullPath(const std::u16string& path) {
  return path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

}  // namespace

void RegisterProgram(Machine& m, const std::u16string& file_name, ProgramMain main) {
  LauncherOf(m).Register(file_name, std::move(main));
}

void JoinPrograms(Machine& m) { LauncherOf(m).Join(); }

DWORD NewProcessId(Machine& m) {
  DWORD highest = m.settings().current_process_id;
  for (const ProcessRecord& r : MachineProcesses(m).Snapshot()) {
    if (r.process_id > highest) highest = r.process_id;
  }
  return (highest / 4 + 1) * 4;
}

BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD, LPVOID, LPCWSTR, STARTUPINFOW*, PROCESS_INFORMATION* info) {
  if (!info || ((!application || !*application) && (!command_line || !*command_line))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  Machine& m = CurrentMachine();
  const std::u16string exe = ExecutableOf(application, command_line);
  if (!IsFullPath(exe)) return Fail(ERROR_FILE_NOT_FOUND);
  const DWORD attributes = GetFileAttributesW(exe.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  const std::size_t slash = exe.find_last_of(u"\\/");
  ProgramMain main = LauncherOf(m).Find(exe.substr(slash + 1));
  if (!main) return Fail(ERROR_BAD_EXE_FORMAT);

  ProcessRecord parent;
  const DWORD parent_id = GetCurrentProcessId();
  Processes& table = MachineProcesses(m);
  ProcessRecord record;
  {
    std::lock_guard<std::mutex> lock(LauncherOf(m).id_mu());
    record.process_id = NewProcessId(m);
    record.parent_process_id = parent_id;
    record.image_path = exe;
    record.command_line = command_line ? command_line : exe;
    if (table.Find(parent_id, &parent)) {
      record.session_id = parent.session_id;
      record.user = parent.user;
      record.wow64 = parent.wow64;
    } else {
      record.user = u"SYSTEM";
      record.wow64 = m.os().is_64bit;
    }
    table.Add(record);
  }
  auto process = std::make_shared<ProcessObject>(record);
  auto thread = std::make_shared<PrimaryThread>();
  std::promise<DWORD> thread_id;
  std::future<DWORD> started = thread_id.get_future();
  std::thread runner([&m, record, process, thread, main = std::move(main), promise = std::move(thread_id)]() mutable {
    promise.set_value(GetCurrentThreadId());
    DWORD code = 0;
    {
      ScopedCurrentProcess playing(m, PlayedProcess{record.process_id, record.image_path});
      code = main(record.command_line);
    }
    MachineProcesses(m).Remove(record.process_id);
    process->exit_code.store(code);
    process->Signal();
    thread->Signal();
  });
  info->dwThreadId = started.get();
  LauncherOf(m).Start(std::move(runner));
  info->hProcess = m.handles().Insert(process);
  info->hThread = m.handles().Insert(thread);
  info->dwProcessId = record.process_id;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code) {
  if (!exit_code) return Fail(ERROR_INVALID_PARAMETER);
  if (process == GetCurrentProcess()) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  auto object = CurrentMachine().handles().GetAs<ProcessObject>(process);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  *exit_code = object->exit_code.load();
  return TRUE;
}

namespace {

// kernel32 offers CreateProcessW by name too: the file-filter driver is told its address.
const bool kCreateProcessExported = [] {
  AddBuiltinExport(u"kernel32.dll", "CreateProcessW", ExportOf(&CreateProcessW));
  return true;
}();

}  // namespace

}  // namespace win
