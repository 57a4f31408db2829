#include "drivers/file_filter.h"

#include <cstring>
#include <vector>

#include "drivers/channel_settings.h"
#include "drivers/check_work_thread.h"
#include "drivers/kernel_protect_ioctl.h"
#include "foundation/codec/rkksp_request.h"
#include "engine/hips_event.h"
#include "foundation/sys/process_hlp.h"
#include "platform/win/modules.h"
#include "platform/win/psapi.h"
#include "platform/win/registry.h"
#include "platform/win/threads.h"

namespace {

std::atomic<std::uint32_t> g_driver_version{0};

constexpr char16_t kProgressValue[] = u"LoadVERurOde";
constexpr char16_t kLibraryName[] = u"ORVFileFlt.dll";
// Buffers of 260 units: a text keeps at most 259 characters.
constexpr std::size_t kPathChars = 259;
// Monitor-mask states of ZELSetFltState.
constexpr std::uint32_t kStateMonitorMask = 7;
constexpr std::uint32_t kStateDriver = 8;
constexpr std::uint32_t kStateFeatureSwitch = 0;
constexpr std::uint32_t kAllMonitors = 7;

std::u16string Cut(std::u16string s) {
  if (s.size() > kPathChars) s.resize(kPathChars);
  return s;
}

void PutPath(std::uint8_t* out, const char16_t* path) {
  for (std::size_t i = 0; i < kPathChars && path[i]; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(path[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(path[i] >> 8);
  }
}

}  // namespace

FileFilterSettings MachineFileFilterSettings() {
  FileFilterSettings s;
  s.watchdog_timeout_ms = MachineKernelProtectSettings().watchdog_timeout_ms;
  return s;
}

std::uint32_t ReportedSystemMonitorDriverVersion() { return g_driver_version.load(); }

CFileFilter::CFileFilter(int os_bits, const FileFilterSettings& settings)
    : os_bits_(os_bits), settings_(settings), service_name_(os_bits == 2 ? u"ORVSysMonX64" : u"ORVSysMon") {
  progress_key_ = u"SYSTEM\\CurrentControlSet\\Services\\" + service_name_ + u"\\ReportInfo";
}

CFileFilter::~CFileFilter() {
  // A library that Uninit could not release (no filter handle or no ZELDeInitFlt) would keep
  // its threads running past the engine's unload: the last reference frees it.
  if (watchdog_started_) watchdog()->StopWatchdog();
  CloseLibrary();
}

CCheckWorkThread* CFileFilter::watchdog() const {
  return settings_.watchdog ? settings_.watchdog : CCheckWorkThread::Instance();
}

win::HRESULT CFileFilter::Init(std::uint32_t) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, progress_key_.c_str(), 0, win::KEY_ALL_ACCESS, &key) ==
      win::ERROR_SUCCESS) {
    win::RegDeleteValueW(key, kProgressValue);
    win::RegCloseKey(key);
  }
  char16_t exe[win::MAX_PATH] = {};
  const win::DWORD n = win::GetModuleFileNameW(nullptr, exe, win::MAX_PATH);
  if (n == 0) return win::E_FAIL;
  std::u16string folder(exe, n);
  const std::size_t slash = folder.rfind(u'\\');
  if (slash == std::u16string::npos) return win::E_FAIL;
  folder.resize(slash);
  driver_image_path_ = Cut(folder + u"\\" + service_name_ + u".sys");
  library_path_ = Cut(folder + u"\\" + kLibraryName);
  if (!library_) library_ = win::LoadLibraryW(library_path_.c_str());
  if (!library_) return win::E_FAIL;
  MarkLoadProgress(kProgressLibraryLoaded);
  if (!ResolveExports()) return win::E_FAIL;
  MarkLoadProgress(kProgressExportsBound);
  SnapshotProcesses();
  own_pid_ = win::GetCurrentProcessId();
  return win::S_OK;
}

int CFileFilter::ResolveExports() {
  if (!library_) return 0;
  auto bind = [&](auto* slot, const char* name) {
    using Fn = std::remove_reference_t<decltype(*slot)>;
    *slot = reinterpret_cast<Fn>(win::GetProcAddress(library_, name));
    return *slot != nullptr;
  };
  const bool all = bind(&init_, "ZELInit") && bind(&set_state_, "ZELSetFltState") &&
                   bind(&get_state_, "ZELGetFltState") && bind(&deinit_, "ZELDeInitFlt") &&
                   bind(&set_reg_rule_, "ZELSetFltRegRuleEx") && bind(&unload_driver_, "ZELUnLoadDriver") &&
                   bind(&install_driver_, "ZELInstallDrv") && bind(&uninstall_driver_, "ZELUnInstallDrv") &&
                   bind(&add_monitor_info_, "ZELAddMonitorInfo") && bind(&add_white_list_, "ZELAddWhiteList") &&
                   bind(&delete_white_list_, "ZELDeleteWhiteListItem") &&
                   bind(&set_module_protect_, "ZELSetModuleOrDyncProtect");
  if (!all) return 0;
  bind(&get_version_, "ZELGetVERurOdeVer");  // optional
  return 1;
}

int CFileFilter::MarkLoadProgress(std::uint32_t bit) {
  win::HKEY key = nullptr;
  if (win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, progress_key_.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                           &key, nullptr) != win::ERROR_SUCCESS) {
    return 0;
  }
  std::uint8_t bytes[4] = {};
  win::DWORD type = win::REG_NONE;
  win::DWORD size = sizeof(bytes);
  const win::LSTATUS read = win::RegQueryValueExW(key, kProgressValue, nullptr, &type, bytes, &size);
  int written = 0;
  if (read == win::ERROR_SUCCESS || read == win::ERROR_FILE_NOT_FOUND) {
    if (read != win::ERROR_SUCCESS) type = win::REG_NONE;
    const std::uint32_t value = (read == win::ERROR_SUCCESS && size == 4 ? rkksp::LoadU32(bytes) : 0) | bit;
    rkksp::StoreU32(bytes, value);
    written = win::RegSetValueExW(key, kProgressValue, 0, type, bytes, 4) == win::ERROR_SUCCESS;
  }
  win::RegCloseKey(key);
  return written;
}

win::HRESULT CFileFilter::LoadDriver(int*) {
  if (!init_) return win::E_FAIL;
  filter_ = init_(&CFileFilter::OnFilterMessage, this, &CFileFilter::StatusCallback);
  if (filter_) {
    MarkLoadProgress(kProgressHandleAtOnce);
  } else {
    bool installed = false;
    try {
      installed = install_driver_ && install_driver_(service_name_.c_str(), driver_image_path_.c_str()) != 0;
    } catch (...) {
      installed = false;  // the library's failure, whatever it threw
    }
    if (!installed) return win::E_FAIL;
    MarkLoadProgress(kProgressDriverInstalled);
    filter_ = init_(&CFileFilter::OnFilterMessage, this, &CFileFilter::StatusCallback);
    if (!filter_) return win::E_FAIL;
    MarkLoadProgress(kProgressHandleAfterInstall);
  }
  std::uint32_t version = 0;
  if (get_version_ && get_version_(filter_, &version)) g_driver_version.store(version);
  return win::S_OK;
}

win::HRESULT CFileFilter::UnloadDriver(int*) {
  if (!unload_driver_ || !uninstall_driver_) return win::E_FAIL;
  const bool stopped = unload_driver_(service_name_.c_str(), driver_image_path_.c_str()) != 0;
  const bool removed = uninstall_driver_(service_name_.c_str()) != 0;
  return stopped && removed ? win::S_OK : win::E_FAIL;
}

void CFileFilter::ClearExports() {
  init_ = nullptr;
  set_state_ = nullptr;
  get_state_ = nullptr;
  deinit_ = nullptr;
  set_reg_rule_ = nullptr;
  unload_driver_ = nullptr;
  install_driver_ = nullptr;
  uninstall_driver_ = nullptr;
  add_monitor_info_ = nullptr;
  add_white_list_ = nullptr;
  delete_white_list_ = nullptr;
  set_module_protect_ = nullptr;
  get_version_ = nullptr;
}

void CFileFilter::CloseLibrary() {
  // The library's threads are joined by ZELDeInitFlt before its code goes.
  if (filter_ && deinit_) deinit_(filter_);
  filter_ = nullptr;
  {
    CAutoLock hold(map_lock_);
    processes_.clear();
  }
  sink_ = nullptr;
  ClearExports();
  if (library_) win::FreeLibrary(library_);
  library_ = nullptr;
  driver_image_path_.clear();
}

win::HRESULT CFileFilter::Uninit(std::uint32_t) {
  if (!filter_ || !deinit_) return win::E_FAIL;
  CloseLibrary();
  return win::S_OK;
}

win::HRESULT CFileFilter::SetEventSink(IRKKPNOTIFYCALLBACK* sink, int*) {
  sink_ = sink;
  return win::S_OK;
}

win::HRESULT CFileFilter::StartEvents(int*) {
  if (os_bits_ == 2) {
    // On 64-bit Windows no kernel-protect channel runs the watchdog: this client does, without
    // a kernel-protect target.
    watchdog_started_ = watchdog()->StartWatchdog(nullptr, settings_.watchdog_timeout_ms) || watchdog_started_;
  }
  if (filter_ && set_state_ && set_state_(filter_, kStateMonitorMask, kAllMonitors)) {
    MarkLoadProgress(kProgressFilteringStarted);
    return win::S_OK;
  }
  return win::E_FAIL;
}

win::HRESULT CFileFilter::StopEvents(int*) {
  win::HRESULT result = win::S_OK;
  if (!filter_ || !set_state_ || !set_state_(filter_, kStateMonitorMask, 0)) result = win::E_FAIL;
  // The watchdog StartEvents started stops whatever the filter answered.
  if (watchdog_started_) {
    watchdog()->StopWatchdog();
    watchdog_started_ = false;
  }
  return result;
}

win::HRESULT CFileFilter::SetMonitorFlags(const std::uint32_t flags[3], int*) {
  if (set_state_ && flags) {
    const std::uint32_t mask = (flags[0] ? 2u : 0u) | (flags[1] ? 4u : 0u) | (flags[2] ? 1u : 0u);
    set_state_(filter_, kStateMonitorMask, mask);
  }
  return win::S_OK;
}

win::HRESULT CFileFilter::AddRegistryRule(const char16_t* path1, const char16_t* path2, const std::uint32_t pair[2],
                                          DriverCallRecord* record, int*) {
  if (!record || (record->selector & 2u) == 0 || !path1 || !path2 || !pair) return win::S_OK;
  std::uint8_t bytes[rkksp::kRegistryRuleRecordBytes] = {};
  PutPath(bytes, path1);
  PutPath(bytes + rkksp::kPathBufferBytes, path2);
  rkksp::StoreU32(bytes + 2 * rkksp::kPathBufferBytes, pair[0]);
  rkksp::StoreU32(bytes + 2 * rkksp::kPathBufferBytes + 4, pair[1]);
  if (filter_ && set_reg_rule_ && set_reg_rule_(filter_, bytes, sizeof(bytes))) record->handled = 1;
  return win::S_OK;
}

win::HRESULT CFileFilter::SetDriverState(std::uint32_t value, int*) {
  if (set_state_) set_state_(filter_, kStateDriver, value ? kStateDriver : 0);
  return win::S_OK;
}

win::HRESULT CFileFilter::QueryDriverState(std::uint32_t* out, int*) {
  if (os_bits_ != 2 || !out) return win::S_OK;
  *out = 0;
  std::uint32_t value = 0;
  if (get_state_ && get_state_(filter_, kStateDriver, &value) && (value & 8u)) *out = 1;
  return win::S_OK;
}

win::HRESULT CFileFilter::AddMonitorRules(std::uint32_t group_type, const void* buffer, std::uint32_t size, int*) {
  if (filter_ && add_monitor_info_ && (group_type == 0 || group_type == 1)) add_monitor_info_(filter_, buffer, size);
  return win::S_OK;
}

win::HRESULT CFileFilter::AddWhiteList(const void* buffer, std::uint32_t size, int*) {
  if (filter_ && add_white_list_) add_white_list_(filter_, buffer, size);
  return win::S_OK;
}

win::HRESULT CFileFilter::RemoveWhiteListByPid(std::uint32_t pid, std::uint32_t value) {
  if (filter_ && delete_white_list_ && os_bits_ == 1) delete_white_list_(filter_, pid, value);
  return win::S_OK;
}

win::HRESULT CFileFilter::SetFeatureSwitch(std::uint32_t id, int on) {
  if (set_state_) set_state_(filter_, kStateFeatureSwitch, id | (on ? 0x80000000u : 0u));
  return win::S_OK;
}

win::HRESULT CFileFilter::SetModuleProtect(const void* record, std::uint32_t size, std::uint32_t kind) {
  if (filter_ && set_module_protect_) set_module_protect_(filter_, record, size, kind);
  return win::S_OK;
}

void CFileFilter::RememberProcessPath(std::uint32_t byte_length, std::uint32_t pid, const char16_t* path) {
  if (!path) return;
  std::u16string copy;
  for (std::uint32_t i = 0; i < byte_length / 2 && path[i]; ++i) copy.push_back(path[i]);
  CAutoLock hold(map_lock_);
  processes_[pid] = std::move(copy);
}

int CFileFilter::ForgetProcess(std::uint32_t pid) {
  CAutoLock hold(map_lock_);
  return processes_.erase(pid) != 0 ? 1 : 0;
}

bool CFileFilter::LookupProcessPath(std::uint32_t pid, std::u16string* out) {
  CAutoLock hold(map_lock_);
  auto it = processes_.find(pid);
  if (it == processes_.end()) return false;
  *out = it->second;
  return true;
}

int CFileFilter::SnapshotProcesses() {
  {
    CAutoLock hold(map_lock_);
    processes_.clear();
  }
  std::vector<win::DWORD> ids(1024);
  win::DWORD returned = 0;
  if (!win::EnumProcesses(ids.data(), 4096, &returned)) return 0;
  for (win::DWORD i = 0; i < returned / 4; ++i) {
    char16_t path[win::MAX_PATH] = {};
    if (GetProcessImagePath(ids[i], path)) {
      RememberProcessPath(520, ids[i], path);
    }
  }
  return 1;
}
