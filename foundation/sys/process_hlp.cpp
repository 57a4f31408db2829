#include "foundation/sys/process_hlp.h"

#include <array>
#include <mutex>

#include "foundation/sys/path_utils.h"
#include "foundation/sys/process_query_setup.h"
#include "foundation/sys/scoped_handle.h"
#include "foundation/text/ascii_case.h"
#include "platform/libs/tessel/file_cmd_helper.h"
#include "platform/libs/tessel/process_handler.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/identity.h"
#include "platform/win/last_error.h"
#include "platform/win/os_version.h"
#include "platform/win/process_memory.h"
#include "platform/win/processes.h"

namespace {

// The parameter block's command line in the 64-bit layout: its UNICODE_STRING.
constexpr std::size_t kPeb64ParamsOffset = 0x20;
constexpr std::size_t kPeb64ReadBytes = 200;
constexpr std::size_t kParams64Bytes = 240;
constexpr std::size_t kParams64CommandLine = 0x70;

std::mutex g_debug_mu;
std::size_t g_debug_holders = 0;
bool g_debug_found_on = false;

// Sets the own token's debug privilege; `*was_on` (when given) receives the state before.
bool AdjustDebugPrivilege(bool on, bool* was_on) {
  win::HANDLE token = nullptr;
  if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  win::TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = on ? win::SE_PRIVILEGE_ENABLED : 0;
  win::TOKEN_PRIVILEGES previous{};
  win::DWORD length = 0;
  bool ok = win::LookupPrivilegeValueW(nullptr, win::SE_DEBUG_NAME, &wanted.Privileges[0].Luid) != 0 &&
            win::AdjustTokenPrivileges(token, win::FALSE, &wanted, sizeof(wanted), &previous, &length) != 0 &&
            win::GetLastError() == win::ERROR_SUCCESS;
  if (ok && was_on != nullptr) {
    *was_on = previous.PrivilegeCount > 0 && (previous.Privileges[0].Attributes & win::SE_PRIVILEGE_ENABLED) != 0;
  }
  win::CloseHandle(token);
  return ok;
}

// OpenProcess bracketed by a debug-privilege switch: Tessel's (the default) or the helper's own.
win::HANDLE OpenWithDebugPrivilege(win::DWORD access, std::uint32_t process_id, bool own_switch) {
  if (own_switch) {
    CHipsProcessHlp::Instance()->EnableDebugPrivilege(true);
  } else {
    KVFileCmdHelper::KVEnableDebugPrivilege(1);
  }
  const win::HANDLE process = win::OpenProcess(access, win::FALSE, process_id);
  const win::DWORD error = win::GetLastError();
  if (own_switch) {
    CHipsProcessHlp::Instance()->EnableDebugPrivilege(false);
  } else {
    KVFileCmdHelper::KVEnableDebugPrivilege(0);
  }
  win::SetLastError(error);
  return process;
}

}  // namespace

bool CHipsProcessHlp::EnableDebugPrivilege(bool on) {
  std::lock_guard<std::mutex> hold(g_debug_mu);
  if (on) {
    if (g_debug_holders > 0) {
      ++g_debug_holders;
      return true;
    }
    bool found_on = false;
    if (!AdjustDebugPrivilege(true, &found_on)) return false;
    g_debug_found_on = found_on;
    g_debug_holders = 1;
    return true;
  }
  if (g_debug_holders == 0) return AdjustDebugPrivilege(false, nullptr);
  if (--g_debug_holders > 0) return true;
  return AdjustDebugPrivilege(g_debug_found_on, nullptr);
}

int CHipsProcessHlp::GetProcessImagePath(std::uint32_t process_id, char16_t* path) {
  if (process_id == 0 || path == nullptr) return 0;
  if (!ProcessQueryFacts().wow64) {
    return KVFileCmdHelper::KVGetProcessCmdLineAndImgPathW(process_id, nullptr, 0, path, win::MAX_PATH) ? 1 : 0;
  }
  const ScopedHandle process(OpenWithDebugPrivilege(win::PROCESS_QUERY_INFORMATION, process_id, false));
  if (process.get() == nullptr) return 0;
  std::array<char16_t, win::MAX_PATH + 1> device{};
  if (win::GetProcessImageFileNameW(process.get(), device.data(), win::MAX_PATH) == 0) return 0;
  if (!DevicePathToDosPath(device.data())) return 0;
  const std::size_t n = std::char_traits<char16_t>::length(device.data());
  if (n >= win::MAX_PATH) return 0;
  std::copy_n(device.data(), n + 1, path);
  return 1;
}

int CHipsProcessHlp::DevicePathToDosPath(char16_t* path) {
  if (path == nullptr) return 0;
  std::u16string dos;
  // The buffer holds 261 units; a device name of one unit would make the DOS form longer.
  if (!DriveDevicePathToDosPath(path, &dos) || dos.size() > win::MAX_PATH) return 0;
  std::copy_n(dos.c_str(), dos.size() + 1, path);
  return 1;
}

int CHipsProcessHlp::GetParentProcessPath(char16_t* path, std::uint32_t process_id, std::uint32_t* parent_id) {
  if (path == nullptr || parent_id == nullptr || process_id == 0) return 0;
  const ProcessQuerySetup::Facts& facts = ProcessQueryFacts();
  if (!facts.wow64) {
    win::DWORD parent = 0;
    const win::BOOL ok = CKVProcessHandler::KVGetParentProcessPath(process_id, path, win::MAX_PATH, &parent);
    if (parent != 0) *parent_id = parent;
    return ok ? 1 : 0;
  }
  std::uint64_t parent = 0;
  {
    const ScopedHandle process(
        OpenWithDebugPrivilege(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, process_id, true));
    if (process.get() == nullptr || !QueryBasicInformation(facts, process.get(), nullptr, &parent)) return 0;
  }
  *parent_id = static_cast<std::uint32_t>(parent);
  return GetProcessImagePath(static_cast<std::uint32_t>(parent), path);
}

int CHipsProcessHlp::GetProcessCommandLine(std::uint32_t size_bytes, char16_t* buffer, std::uint32_t process_id) {
  if (buffer == nullptr || size_bytes < sizeof(char16_t) || process_id == 0) return 0;
  if (ProcessQueryFacts().wow64) return GetWow64ProcessCommandLine(size_bytes, buffer, process_id);
  return KVFileCmdHelper::KVGetProcessCmdLineAndImgPathW(process_id, buffer, size_bytes / sizeof(char16_t), nullptr,
                                                         0)
             ? 1
             : 0;
}

int CHipsProcessHlp::GetWow64ProcessCommandLine(std::uint32_t size_bytes, char16_t* buffer,
                                                std::uint32_t process_id) {
  if (buffer == nullptr || size_bytes < sizeof(char16_t)) return 0;
  const ProcessQuerySetup::Facts& facts = ProcessQueryFacts();
  if (!facts.wow64 || !facts.usable) return 0;
  const ScopedHandle process(
      OpenWithDebugPrivilege(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, process_id, true));
  if (process.get() == nullptr) return 0;
  std::uint64_t peb = 0;
  if (!QueryBasicInformation(facts, process.get(), &peb, nullptr)) return 0;
  std::array<std::uint8_t, kPeb64ReadBytes> peb_copy{};
  if (!ReadOtherProcess(facts, process.get(), peb, peb_copy.data(), peb_copy.size())) return 0;
  const std::uint64_t params = LoadLittleEndian(peb_copy.data() + kPeb64ParamsOffset, 8);
  std::array<std::uint8_t, kParams64Bytes> block{};
  if (!ReadOtherProcess(facts, process.get(), params, block.data(), block.size())) return 0;
  const std::uint64_t length = LoadLittleEndian(block.data() + kParams64CommandLine, 2);
  const std::uint64_t address = LoadLittleEndian(block.data() + kParams64CommandLine + 8, 8);
  // The text and its terminator must fit; an odd length is no UTF-16 text.
  if (length % 2 != 0 || length + sizeof(char16_t) > size_bytes) return 0;
  if (length > 0 && !ReadOtherProcess(facts, process.get(), address, buffer, length)) return 0;
  buffer[length / 2] = 0;
  return 1;
}

int CHipsProcessHlp::IsWow64ProcessById(std::uint32_t process_id) {
  const ProcessQuerySetup::Facts& facts = ProcessQueryFacts();
  if (facts.is_wow64_process == nullptr) return 0;
  const ScopedHandle process(win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, process_id));
  if (process.get() == nullptr) return 0;
  win::BOOL wow64 = win::FALSE;
  if (!facts.is_wow64_process(process.get(), &wow64)) return 0;
  return wow64 ? 1 : 0;
}

int CHipsProcessHlp::ImpersonateExplorerUser() {
  const ScopedHandle snapshot(win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == win::INVALID_HANDLE_VALUE) return 0;
  win::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (win::BOOL more = win::Process32FirstW(snapshot.get(), &entry); more;
       more = win::Process32NextW(snapshot.get(), &entry)) {
    win::DWORD session = 0;
    if (!KVStringUtils::AsciiEqualNoCase(entry.szExeFile, u"explorer.exe") ||
        !win::ProcessIdToSessionId(entry.th32ProcessID, &session)) {
      continue;
    }
    // The search ends at the first such process, whatever the outcome.
    const ScopedHandle process(win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, entry.th32ProcessID));
    if (process.get() == nullptr) return 0;
    win::HANDLE token = nullptr;
    if (!win::OpenProcessToken(process.get(), win::TOKEN_QUERY | win::TOKEN_DUPLICATE, &token)) return 0;
    const ScopedHandle token_holder(token);
    return win::ImpersonateLoggedOnUser(token) ? 1 : 0;
  }
  return 0;
}

win::BOOL RevertToSelf() { return win::RevertToSelf(); }
