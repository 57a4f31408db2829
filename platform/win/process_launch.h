// Starting programs on the simulated machine: CreateProcessW runs a stand-in program registered
// under its executable's file name on a thread of its own, as a new process of the table whose
// parent is the caller; the process handle is waitable and GetExitCodeProcess reads its end.
#pragma once

#include <functional>
#include <string>

#include "platform/win/types.h"

namespace win {

class Machine;

// Creation flags that callers pass; none changes how a stand-in runs.
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD CREATE_BREAKAWAY_FROM_JOB = 0x01000000;

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

// A stand-in program: runs with the full command line while its thread plays the new process
// (GetCurrentProcessId, GetModuleFileNameW(null)); its result is the process's exit code.
using ProgramMain = std::function<DWORD(const std::u16string& command_line)>;

// Registers, or replaces (an empty `main` removes), the program run for executables named
// `file_name` ("OrvRtp.exe"; compared without regard to ASCII case). Thread-safe.
void RegisterProgram(Machine& m, const std::u16string& file_name, ProgramMain main);

// Waits until every program started on `m` has returned. Owners call it before they save or
// drop the machine, so that nothing runs on a machine that is going. Thread-safe.
void JoinPrograms(Machine& m);

// An id that no process of `m`'s table has (a multiple of 4). Thread-safe.
DWORD NewProcessId(Machine& m);

// The executable is `application` when it is given, else the first token of `command_line`
// (quoted, or up to the first blank; ".exe" added to a name without an extension); it must be a
// full path. FALSE with ERROR_FILE_NOT_FOUND when no such file exists on the machine, with
// ERROR_BAD_EXE_FORMAT when no program is registered under its file name, with
// ERROR_INVALID_PARAMETER for a null `info` or neither an application nor a command line.
// Otherwise the process is in the table (parent: the calling process; session, user and WOW64
// as the parent's) until its program returns, `info` holds a process handle (waitable, signalled
// at the end) and a handle of its primary thread, both to be closed by the caller. Attributes,
// inheritance, flags, environment, folder and start-up record are not read. Thread-safe.
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD flags,
                    LPVOID environment, LPCWSTR current_directory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* info);

// STILL_ACTIVE while the process runs, then its program's result. FALSE with
// ERROR_INVALID_HANDLE for a handle that is not a process, ERROR_INVALID_PARAMETER for a null
// `exit_code`. A process opened with OpenProcess reports STILL_ACTIVE. Thread-safe.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code);

}  // namespace win
