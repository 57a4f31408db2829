// Identity on the simulated machine: process tokens (their user and SeDebugPrivilege), the token
// calls, and per-thread impersonation. The file layer asks ThreadAccount which account the
// calling thread acts as (network shares are readable only by the accounts they list).
#pragma once

#include <string>

#include "platform/win/types.h"

namespace win {

class Machine;

constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_NO_TOKEN = 1008;
inline constexpr char16_t SE_DEBUG_NAME[] = u"SeDebugPrivilege";

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};

// The concern as an abstract class; the simulation is the default, a test wraps it with
// IdentityWrapper to fail or answer one call. Every call is thread-safe and sets the last error
// on failure.
class Identity {
 public:
  Identity() = default;
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;
  virtual ~Identity() = default;

  // The token of the process behind `process` (the pseudo handle of GetCurrentProcess is the
  // engine's own process): a handle for CloseHandle. FALSE with ERROR_INVALID_HANDLE when
  // `process` is not a process handle, ERROR_INVALID_PARAMETER for a null `token`.
  virtual BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) = 0;
  // The LUID of a privilege by name; only SeDebugPrivilege is known (ERROR_NO_SUCH_PRIVILEGE).
  virtual BOOL LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, LUID* luid) = 0;
  // Enables or disables the listed privileges of the token's process. Needs
  // TOKEN_ADJUST_PRIVILEGES (ERROR_ACCESS_DENIED). A privilege the process does not hold is left
  // alone and the call answers TRUE with ERROR_NOT_ALL_ASSIGNED, as Windows does; otherwise
  // TRUE with the last error 0. `previous` (when given, with room for one entry) receives the
  // state before the change.
  virtual BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, const TOKEN_PRIVILEGES* state, DWORD length,
                                     TOKEN_PRIVILEGES* previous, DWORD* return_length) = 0;
  // The calling thread acts as the token's user until RevertToSelf. Needs TOKEN_QUERY and
  // TOKEN_DUPLICATE (ERROR_ACCESS_DENIED); ERROR_INVALID_HANDLE for a handle that is no token.
  virtual BOOL ImpersonateLoggedOnUser(HANDLE token) = 0;
  // Ends the calling thread's impersonation (TRUE also when there was none).
  virtual BOOL RevertToSelf() = 0;
  // The account the calling thread acts as: the impersonated user, else the user of the
  // engine's own process.
  virtual std::u16string ThreadAccount() = 0;
  // Whether the process `process_id` holds / has enabled SeDebugPrivilege (for tests and the
  // stand-ins; a process not in the table holds nothing).
  virtual bool DebugPrivilegeEnabled(DWORD process_id) = 0;
};

// Forwards every call to another implementation; a test overrides the one it wants to change.
class IdentityWrapper : public Identity {
 public:
  explicit IdentityWrapper(Identity* target) : target_(target) {}
  BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) override {
    return target_->OpenProcessToken(process, access, token);
  }
  BOOL LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, LUID* luid) override {
    return target_->LookupPrivilegeValueW(system_name, name, luid);
  }
  BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, const TOKEN_PRIVILEGES* state, DWORD length,
                             TOKEN_PRIVILEGES* previous, DWORD* return_length) override {
    return target_->AdjustTokenPrivileges(token, disable_all, state, length, previous, return_length);
  }
  BOOL ImpersonateLoggedOnUser(HANDLE token) override { return target_->ImpersonateLoggedOnUser(token); }
  BOOL RevertToSelf() override { return target_->RevertToSelf(); }
  std::u16string ThreadAccount() override { return target_->ThreadAccount(); }
  bool DebugPrivilegeEnabled(DWORD process_id) override { return target_->DebugPrivilegeEnabled(process_id); }

 private:
  Identity* target_;
};

// The active identity concern of `m`: the simulation unless a test installed an override (set
// back with null).
Identity& MachineIdentity(Machine& m);
void SetIdentityOverride(Machine& m, Identity* identity);

// The Win32 calls, on the current machine's active identity concern.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
BOOL LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, LUID* luid);
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, const TOKEN_PRIVILEGES* state, DWORD length,
                           TOKEN_PRIVILEGES* previous, DWORD* return_length);
BOOL ImpersonateLoggedOnUser(HANDLE token);
BOOL RevertToSelf();
// The account the calling thread acts as on the current machine.
std::u16string ThreadAccount();

}  // namespace win
