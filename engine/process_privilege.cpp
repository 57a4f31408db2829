#include "engine/process_privilege.h"

#include "platform/win/os_version.h"
#include "platform/win/threads.h"
#include "platform/win/handles.h"
#include "platform/win/identity.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace {

class TokenHandle {
 public:
  explicit TokenHandle(win::DWORD access) {
    if (!win::OpenProcessToken(win::GetCurrentProcess(), access, &h_)) h_ = nullptr;
  }
  ~TokenHandle() {
    if (h_ != nullptr) win::CloseHandle(h_);
  }
  TokenHandle(const TokenHandle&) = delete;
  TokenHandle& operator=(const TokenHandle&) = delete;
  win::HANDLE get() const { return h_; }

 private:
  win::HANDLE h_ = nullptr;
};

}  // namespace

int CHipsProcessPrivilege::HasDebugPrivilege() {
  TokenHandle token(win::TOKEN_QUERY);
  if (token.get() == nullptr) return 0;
  // The token's privilege attributes, as the machine keeps them for the engine's process.
  return win::MachineIdentity(win::CurrentMachine()).DebugPrivilegeEnabled(win::GetCurrentProcessId()) ? 1 : 0;
}

int CHipsProcessPrivilege::EnableDebugPrivilege() {
  TokenHandle token(win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY);
  if (token.get() == nullptr) return 0;
  win::TOKEN_PRIVILEGES state{};
  state.PrivilegeCount = 1;
  if (!win::LookupPrivilegeValueW(nullptr, win::SE_DEBUG_NAME, &state.Privileges[0].Luid)) return 0;
  state.Privileges[0].Attributes = win::SE_PRIVILEGE_ENABLED;
  if (!win::AdjustTokenPrivileges(token.get(), win::FALSE, &state, sizeof(state), nullptr, nullptr)) return 0;
  return win::GetLastError() == 0 ? 1 : 0;
}
