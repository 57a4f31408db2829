// The kernel-protect client's set-up: its image path, the driver load with its version exchange
// and start-up lists, the unload, and the supported-system test.
#include <cstring>
#include <string>

#include "drivers/kernel_protect_ioctl.h"
#include "drivers/rkkplib.h"
#include "foundation/codec/rkksp_request.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "platform/win/known_folders.h"
#include "platform/win/modules.h"
#include "platform/win/os_version.h"

namespace {

// The driver's version as the last load read it; the engine builds its process tree from 6 on.
std::atomic<std::uint32_t> g_driver_version{0};

// Windows builds that the driver supports.
constexpr win::DWORD kSupportedBuilds[] = {2195, 2600, 3790, 6000, 6001, 6002, 7000, 7600,
                                           7601, 8102, 8250, 8400, 8432, 8441, 8520, 9200};

// The start-up lists, in the order they are sent.
struct StartupList {
  std::uint32_t code;
  const char16_t* const* entries;
  std::size_t count;
};
const char16_t* const kSystemProcesses[] = {
    u"%SystemRoot%\\system32\\svchost.exe", u"%SystemRoot%\\system32\\lsass.exe",
    u"%SystemRoot%\\system32\\lsm.exe", u"%SystemRoot%\\system32\\csrss.exe"};
const char16_t* const kTaskManager[] = {u"%SystemRoot%\\system32\\taskmgr.exe"};
const char16_t* const kShell[] = {u"%SystemRoot%\\explorer.exe"};
const char16_t* const kModules[] = {
    u"%SystemRoot%\\system32\\MSCTF.dll",   u"%SystemRoot%\\system32\\browseui.dll",
    u"%SystemRoot%\\system32\\uxtheme.dll", u"%SystemRoot%\\system32\\ieframe.dll",
    u"%SystemRoot%\\system32\\IEUI.dll",    u"%SystemRoot%\\system32\\mshtml.dll"};
const StartupList kStartupLists[] = {
    {rkksp::kAddSubjectOnlyPath, kSystemProcesses, 4},
    {rkksp::kSetTaskManagerPath, kTaskManager, 1},
    {rkksp::kSetShellPath, kShell, 1},
    {rkksp::kAddModulePath, kModules, 6},
};

void SetStatus(int* status, int value) {
  if (status) *status = value;
}

void PutPathBuffer(std::uint8_t* out, const char16_t* units) {
  std::memset(out, 0, rkksp::kPathBufferBytes);
  for (std::size_t i = 0; i < rkksp::kPathBufferUnits - 1 && units[i]; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(units[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
}

// The low 32 bits of an address, which is what a 32-bit driver receives; the driver only
// records it.
std::uint32_t AddressWord(win::FARPROC f) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(f));
}

}  // namespace

std::uint32_t ReportedKernelProtectDriverVersion() { return g_driver_version.load(); }

win::HRESULT RKKPLIB::Init(std::uint32_t) {
  char16_t module[260] = {};
  const win::DWORD n = win::GetModuleFileNameW(nullptr, module, 260);
  if (n == 0 || n >= 260) return win::E_FAIL;
  std::u16string folder(module, n);
  const auto cut = folder.rfind(u'\\');
  if (cut == std::u16string::npos) return win::E_FAIL;
  folder.resize(cut);
  // "%s\%s.sys" with the executable's folder and the device name.
  const std::u16string path = folder + u"\\" + rkksp::kDeviceName + u".sys";
  const std::size_t units = path.size() < 259 ? path.size() : 259;
  std::memcpy(image_path_, path.data(), units * 2);
  image_path_[units] = 0;
  return win::S_OK;
}

win::HRESULT RKKPLIB::IsSupportedOs(int* out) {
  if (!out) return win::E_FAIL;
  *out = 0;
  win::OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!win::GetVersionExW(&info)) return win::E_FAIL;
  for (win::DWORD build : kSupportedBuilds) {
    if (info.dwBuildNumber == build) *out = 1;
  }
  return win::S_OK;
}

win::HRESULT RKKPLIB::RemoveAfterFailedLoad() {
  control_.Remove();
  return win::E_FAIL;
}

win::HRESULT RKKPLIB::LoadDriver(int* status) {
  SetStatus(status, 0);
  int supported = 0;
  if (IsSupportedOs(&supported) < 0) return win::E_FAIL;
  if (!supported) {
    SetStatus(status, kDriverStatusUnsupportedSystem);
    return win::E_FAIL;
  }

  // A failed open may leave a service without a device behind: it is removed and the open tried
  // once more; a device that is still missing makes the next call fail.
  if (!control_.Open(image_path_)) {
    control_.Remove();
    control_.Open(image_path_);
  }

  std::uint8_t word[4] = {};
  std::uint8_t answer[4] = {};
  std::uint32_t returned = 0;
  if (!control_.Control(rkksp::kFirstCall, word, sizeof(word), answer, sizeof(answer), &returned)) {
    SetStatus(status, kDriverStatusFirstCallFailed);
    return win::E_FAIL;
  }
  // A refusal leaves the device open and the service installed.
  switch (rkksp::LoadU32(answer)) {
    case 0: break;
    case 1: SetStatus(status, kDriverStatusRefusedOne); return win::E_FAIL;
    case 2: SetStatus(status, kDriverStatusRefusedTwo); return win::E_FAIL;
    default: SetStatus(status, kDriverStatusNotStarted); return win::E_FAIL;
  }

  std::uint8_t version[4] = {};
  rkksp::StoreU32(word, client_version_);
  if (control_.Control(rkksp::kExchangeVersion, word, sizeof(word), version, sizeof(version), &returned)) {
    driver_version_ = rkksp::LoadU32(version);
  }
  g_driver_version.store(driver_version_);

  for (const StartupList& list : kStartupLists) {
    for (std::size_t i = 0; i < list.count; ++i) {
      char16_t expanded[260] = {};
      const win::DWORD n = win::ExpandEnvironmentStringsW(list.entries[i], expanded, 260);
      if (n == 0 || n > 260) return RemoveAfterFailedLoad();
      std::uint8_t buffer[rkksp::kPathBufferBytes];
      PutPathBuffer(buffer, expanded);
      if (!control_.Control(list.code, buffer, sizeof(buffer), nullptr, 0, nullptr)) {
        SetStatus(status, kDriverStatusControlFailed);
        return RemoveAfterFailedLoad();
      }
    }
  }

  // Best effort: a failed push does not fail the load.
  PushWebFirewallConfig();
  PushSyncObjectNames();
  PushSelfProtectItems();

  char16_t system[262] = {};
  const win::UINT n = win::GetSystemDirectoryW(system, 260);
  win::HMODULE rpcrt4 = nullptr;
  win::HMODULE advapi32 = nullptr;
  if (n != 0 && n < 260) {
    std::u16string folder(system, n);
    if (folder.back() != u'\\') folder += u'\\';
    rpcrt4 = win::LoadLibraryW((folder + u"rpcrt4.dll").c_str());
    advapi32 = win::LoadLibraryW((folder + u"advapi32.dll").c_str());
  }
  auto free_libraries = [&] {
    if (rpcrt4) win::FreeLibrary(rpcrt4);
    if (advapi32) win::FreeLibrary(advapi32);
  };
  win::FARPROC create_a = advapi32 ? win::GetProcAddress(advapi32, "CreateServiceA") : nullptr;
  win::FARPROC create_w = advapi32 ? win::GetProcAddress(advapi32, "CreateServiceW") : nullptr;
  win::FARPROC ndr = rpcrt4 ? win::GetProcAddress(rpcrt4, "NdrClientCall2") : nullptr;
  if (create_a && create_w && ndr) {
    const std::pair<std::uint32_t, win::FARPROC> addresses[] = {
        {rkksp::kSetCreateServiceA, create_a}, {rkksp::kSetCreateServiceW, create_w}, {rkksp::kSetNdrClientCall2, ndr}};
    for (const auto& [code, f] : addresses) {
      rkksp::StoreU32(word, AddressWord(f));
      if (!control_.Control(code, word, sizeof(word), nullptr, 0, nullptr)) {
        SetStatus(status, kDriverStatusControlFailed);
        free_libraries();
        return RemoveAfterFailedLoad();
      }
    }
  }
  started_ = 1;
  free_libraries();
  return win::S_OK;
}

win::HRESULT RKKPLIB::UnloadDriver(int* status) {
  if (!control_.Remove()) {
    SetStatus(status, kDriverStatusUnloadFailed);
    return win::E_FAIL;
  }
  started_ = 0;
  return win::S_OK;
}
