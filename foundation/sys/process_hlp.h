// Facts about other processes for rule handlers and event code: image path, parent, command
// line, WOW64 state, the module that started a thread, and the interactive user's identity. On
// 64-bit Windows the 32-bit engine reads 64-bit processes through the WOW64 views of ntdll.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/sync/singleton.h"
#include "platform/win/types.h"

class CHipsProcessHlp : public KVUtils::CSingleton<CHipsProcessHlp> {
 public:
  // Switches SeDebugPrivilege of the engine's process token. Counted: the first switch on
  // remembers the state it found and the last switch off restores it, so an enable held
  // elsewhere (the process tree's) survives the brackets around opens. True when the token was
  // adjusted without error (a privilege not held is an error).
  bool EnableDebugPrivilege(bool on);

  // The process's image path into `path` (260 units). 1, or 0 for id 0, a null buffer or a
  // process that cannot be read.
  int GetProcessImagePath(std::uint32_t process_id, char16_t* path);
  // Replaces a drive's device prefix at the head of `path` (261 units, in place) by its letter.
  // 1 when replaced.
  int DevicePathToDosPath(char16_t* path);
  // The parent's image path (260 units) and id (stored as soon as it is known). 1 or 0.
  int GetParentProcessPath(char16_t* path, std::uint32_t process_id, std::uint32_t* parent_id);
  // The command line into `buffer` of `size_bytes` bytes, terminated. 1 or 0.
  int GetProcessCommandLine(std::uint32_t size_bytes, char16_t* buffer, std::uint32_t process_id);
  // The WOW64 road of the above: the 64-bit PEB and parameter block. The text and its
  // terminator must fit the buffer (0 otherwise).
  int GetWow64ProcessCommandLine(std::uint32_t size_bytes, char16_t* buffer, std::uint32_t process_id);
  // IsWow64Process of the process; 0 when it or the call cannot be reached.
  int IsWow64ProcessById(std::uint32_t process_id);
  // The module that started the thread: S_OK with its DOS path; E_NOTIMPL for ids up to 4 and
  // for the engine's own process (walking its own threads could stop the walker), nothing opened;
  // E_FAIL when no module qualifies; the Win32 error as an HRESULT when the process or thread
  // cannot be opened.
  win::HRESULT GetInitiatingModule(std::u16string* path, std::uint32_t process_id, std::uint32_t thread_id);
  // 1 when the calling thread now impersonates the user of the first "explorer.exe" of a
  // session; the caller ends it with RevertToSelf.
  int ImpersonateExplorerUser();
};

// The forms the engine's callers use.
inline int ImpersonateExplorerUser() { return CHipsProcessHlp::Instance()->ImpersonateExplorerUser(); }
// Ends the calling thread's impersonation.
win::BOOL RevertToSelf();
inline int GetParentProcessPath(char16_t* path, std::uint32_t process_id, std::uint32_t* parent_id) {
  return CHipsProcessHlp::Instance()->GetParentProcessPath(path, process_id, parent_id);
}
inline int GetProcessImagePath(std::uint32_t process_id, char16_t* path) {
  return CHipsProcessHlp::Instance()->GetProcessImagePath(process_id, path);
}
