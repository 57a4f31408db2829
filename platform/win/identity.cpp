/*
 * Simulates process tokens, the debug privilege and per-thread impersonation for one machine.
 * OpenProcessToken turns a process handle into a token handle that records the process id, user
 * and requested access; the privilege and impersonation calls take that handle and check the
 * recorded access. Enabled privileges are kept per process under a mutex, while impersonation
 * lives in thread-local storage and needs no lock. The free functions at the end send each call to
 * the current machine's override when one is set, else to the simulation.
 */
#include "platform/win/identity.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/path_text.h"
#include "platform/win/processes.h"

namespace win {
namespace {

// The one privilege the system adjusts; its LUID as Windows numbers it.
constexpr DWORD kDebugPrivilegeLuid = 20;

// An unchanging record taken when the token is opened. Since its fields are const, threads can
// share it without a lock.
class TokenObject final : public KernelObject {
 public:
  TokenObject(DWORD pid, std::u16string u, DWORD a) : process_id(pid), user(std::move(u)), access(a) {}
  const DWORD process_id;
  const std::u16string user;
  const DWORD access;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Accounts that hold SeDebugPrivilege: the local system, as the engine's service runs.
// Impersonation is a state of the calling thread: kept in the thread's own storage (it ends with
// the thread, so a later thread given the same id starts as itself), per machine by a number
// that is never reused.
std::atomic<std::uint64_t> g_next_identity{1};
// Maps a machine's number to the account this thread acts as there; no entry means the thread acts
// as itself.
thread_local std::map<std::uint64_t, std::u16string> t_impersonating;

bool HoldsDebugPrivilege(const std::u16string& user) {
  return path_text::EqualFold(user, u"SYSTEM") || path_text::EqualFold(user, u"NT AUTHORITY\\SYSTEM");
}

class SimIdentity final : public Identity, public MachinePart {
 public:
  explicit SimIdentity(Machine& m) : machine_(m), id_(g_next_identity.fetch_add(1)) {}
  // Erases only the entry of the destroying thread. Entries left in other threads match no later
  // machine, because the numbers are not reused.
  ~SimIdentity() override { t_impersonating.erase(id_); }

  // Null selects the simulation. The object is not owned, so whoever installs it keeps it alive
  // until it is replaced or set back to null.
  Identity* override_ = nullptr;

  BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) override {
    if (token == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    ProcessRecord record;
    // The record is a copy, so the token keeps the user found at this moment. `access` is stored
    // as requested and checked only by the later calls that use the token.
    if (process == nullptr || !ProcessRecordOfHandle(process, &record)) return Fail(ERROR_INVALID_HANDLE);
    *token = machine_.handles().Insert(std::make_shared<TokenObject>(record.process_id, record.user, access));
    return TRUE;
  }

  BOOL LookupPrivilegeValueW(LPCWSTR, LPCWSTR name, LUID* luid) override {
    if (name == nullptr || luid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!path_text::EqualFold(name, SE_DEBUG_NAME)) return Fail(ERROR_NO_SUCH_PRIVILEGE);
    luid->LowPart = kDebugPrivilegeLuid;
    luid->HighPart = 0;
    return TRUE;
  }

  BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, const TOKEN_PRIVILEGES* state, DWORD,
                             TOKEN_PRIVILEGES* previous, DWORD* return_length) override {
    // GetAs yields null for an unknown handle and for a handle to another kind of object, so both
    // end in ERROR_INVALID_HANDLE.
    auto t = machine_.handles().GetAs<TokenObject>(token);
    if (!t) return Fail(ERROR_INVALID_HANDLE);
    if ((t->access & TOKEN_ADJUST_PRIVILEGES) == 0) return Fail(ERROR_ACCESS_DENIED);
    if (!disable_all && state == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Held from reading the old state to the end of the change, so `previous` matches what this
    // call replaced even when threads adjust the same process.
    std::lock_guard<std::mutex> hold(mu_);
    const bool was = enabled_.count(t->process_id) != 0;
    if (previous != nullptr) {
      previous->PrivilegeCount = 1;
      previous->Privileges[0].Luid = {kDebugPrivilegeLuid, 0};
      previous->Privileges[0].Attributes = was ? SE_PRIVILEGE_ENABLED : 0;
    }
    if (return_length != nullptr) *return_length = sizeof(TOKEN_PRIVILEGES);
    bool all_assigned = true;
    // `state` is not read on this path and may be null.
    if (disable_all) {
      enabled_.erase(t->process_id);
    } else {
      for (DWORD i = 0; i < state->PrivilegeCount && i < 1; ++i) {
        // The user is checked for disabling as well as enabling. For an account that is not the
        // local system, the set stays as it was and the call ends with ERROR_NOT_ALL_ASSIGNED.
        if (state->Privileges[i].Luid.LowPart != kDebugPrivilegeLuid || state->Privileges[i].Luid.HighPart != 0 ||
            !HoldsDebugPrivilege(t->user)) {
          all_assigned = false;
          continue;
        }
        if (state->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) {
          // Keyed by process id, not by token: two tokens of one process share the setting, and it
          // outlasts the closing of either handle.
          enabled_.insert(t->process_id);
        } else {
          enabled_.erase(t->process_id);
        }
      }
    }
    // The call returns TRUE in both cases, so a caller learns of a skipped privilege only from the
    // last error.
    SetLastError(all_assigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
  }

  BOOL ImpersonateLoggedOnUser(HANDLE token) override {
    auto t = machine_.handles().GetAs<TokenObject>(token);
    if (!t) return Fail(ERROR_INVALID_HANDLE);
    // Both rights are required: with TOKEN_QUERY alone the mask gives 0x0008, not 0x000A, and the
    // call is refused.
    if ((t->access & (TOKEN_QUERY | TOKEN_DUPLICATE)) != (TOKEN_QUERY | TOKEN_DUPLICATE)) {
      return Fail(ERROR_ACCESS_DENIED);
    }
    // The name is copied, so the token handle may be closed while the thread still impersonates. A
    // second call replaces the account; there is no nesting, and one RevertToSelf ends it.
    t_impersonating[id_] = t->user;
    return TRUE;
  }

  BOOL RevertToSelf() override {
    t_impersonating.erase(id_);
    return TRUE;
  }

  std::u16string ThreadAccount() override {
    auto it = t_impersonating.find(id_);
    if (it != t_impersonating.end()) return it->second;
    ProcessRecord own;
    // Falls back to SYSTEM when the engine's own process is not in the table.
    if (MachineProcesses(machine_).Find(machine_.settings().current_process_id, &own)) return own.user;
    return u"SYSTEM";
  }

  bool DebugPrivilegeEnabled(DWORD process_id) override {
    std::lock_guard<std::mutex> hold(mu_);
    return enabled_.count(process_id) != 0;
  }

 private:
  Machine& machine_;
  // Guards `enabled_`.
  std::mutex mu_;
  const std::uint64_t id_;
  std::set<DWORD> enabled_;  // processes with SeDebugPrivilege on
};

// Reaches the simulation itself even while an override is active, which SetIdentityOverride needs
// to replace or clear it.
SimIdentity& Sim(Machine& m) { return m.Part<SimIdentity>("identity"); }

}  // namespace

Identity& MachineIdentity(Machine& m) {
  SimIdentity& sim = Sim(m);
  return sim.override_ != nullptr ? *sim.override_ : sim;
}

// A wrapper that forwards to the simulation must take its target from MachineIdentity before it is
// installed; afterwards that call returns the wrapper itself.
void SetIdentityOverride(Machine& m, Identity* identity) { Sim(m).override_ = identity; }

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  return MachineIdentity(CurrentMachine()).OpenProcessToken(process, access, token);
}
BOOL LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, LUID* luid) {
  return MachineIdentity(CurrentMachine()).LookupPrivilegeValueW(system_name, name, luid);
}
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, const TOKEN_PRIVILEGES* state, DWORD length,
                           TOKEN_PRIVILEGES* previous, DWORD* return_length) {
  return MachineIdentity(CurrentMachine()).AdjustTokenPrivileges(token, disable_all, state, length, previous,
                                                                 return_length);
}
BOOL ImpersonateLoggedOnUser(HANDLE token) { return MachineIdentity(CurrentMachine()).ImpersonateLoggedOnUser(token); }
BOOL RevertToSelf() { return MachineIdentity(CurrentMachine()).RevertToSelf(); }
std::u16string ThreadAccount() { return MachineIdentity(CurrentMachine()).ThreadAccount(); }

}  // namespace win
