// The engine lifecycle: Init, Start, Stop and UnInit in their fixed orders, the system facts,
// the sibling services, and the drain of sink calls still running when Stop tears down.
#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "drivers/check_work_thread_interface.h"
#include "drivers/driver_mgr.h"
#include "drivers/rkkplib.h"
#include "engine/autorun_monitor.h"
#include "engine/bulwark.h"
#include "engine/feature_switch_calls.h"
#include "engine/filter_manager_driver.h"
#include "engine/hips_client_mode.h"
#include "engine/network_monitoring.h"
#include "engine/process_tree.h"
#include "engine/process_log_library.h"
#include "engine/registries/module_load_mgr.h"
#include "engine/registries/tips_recorder.h"
#include "engine/rule_push.h"
#include "foundation/log/logger.h"
#include "policy/hips_policy_config.h"
#include "foundation/sign/trojan_cache.h"
#include "drivers/file_filter.h"
#include "foundation/sys/sys_redirect.h"
#include "scan/asyn_report_mgr.h"
#include "scan/cache_manger.h"
#include "platform/libs/pinlow/kv_common_config.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/known_folders.h"
#include "platform/win/modules.h"
#include "platform/win/os_version.h"
#include "platform/win/shell_path.h"

namespace {

std::atomic<KVConfigFile::IKVCommonConfig*> g_common_config{nullptr};

using IsWow64ProcessFn = win::BOOL (*)(win::HANDLE process, win::BOOL* wow64);

template <class Fn>
Fn Export(win::HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(win::GetProcAddress(module, name));
}

// Copies `text` into a 260-unit buffer; false (buffer emptied) when it does not fit.
bool CopyPath(char16_t (&out)[win::MAX_PATH], const std::u16string& text) {
  if (text.size() >= win::MAX_PATH) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = 0;
  return true;
}

// Deletes the objects that the decision-log library made, through its own exports, and frees
// the library. It is freed only when it exports DeleteLogDataBaseInterface: without that export
// its decision log cannot be deleted, and the library's code stays loaded for it.
void ReleaseOstler(win::HMODULE& library, ILogDataBase*& log, IHipsUserChoosePolicy*& store) {
  auto delete_log = Export<DeleteLogDataBaseInterfaceFn>(library, "DeleteLogDataBaseInterface");
  auto delete_store = Export<DeleteHipsUserChoosePolicyFn>(library, "DeleteHipsUserChoosePolicy");
  if (delete_store) delete_store(&store);
  if (delete_log) {
    delete_log(&log);
    win::FreeLibrary(library);
    library = nullptr;
    // The objects were the library's: whatever its delete functions left in the holders
    // would point into freed code.
    log = nullptr;
    store = nullptr;
  }
}

}  // namespace

KVConfigFile::IKVCommonConfig* EngineCommonConfig() { return g_common_config.load(); }

ISpecialPolicyDriverInterface* CBulwark::LifecycleDriverCalls() {
  if (lifecycle_driver_calls_) return lifecycle_driver_calls_;
  return driver_mgr_;
}

int StartBulwark() { return CBulwark::Instance()->Start(); }

int StopBulwark() { return CBulwark::Instance()->Stop(); }

#define LIFECYCLE_STEP(name)                                                         \
  do {                                                                               \
    if (lifecycle_observer_) lifecycle_observer_(lifecycle_observer_context_, name); \
  } while (0)

int CBulwark::Init() {
  // A Stop of an earlier load closed the sink; the engine takes events again once Start has
  // connected the drivers.
  sink_closed_.store(0);

  LIFECYCLE_STEP("ReadSystemFlags");
  ReadSystemFlags();
  LIFECYCLE_STEP("StartDelayedMonitorSwitch");
  StartDelayedMonitorSwitch();
  LIFECYCLE_STEP("HipsClientMode::Refresh");
  HipsClientMode::Instance()->Refresh();
  LIFECYCLE_STEP("CSysRedirect::Init");
  CSysRedirect::Instance()->Init(static_cast<std::uint32_t>(is_64bit_system_));
  LIFECYCLE_STEP("CTroJanCache::Load");
  CTroJanCache::Instance()->Load();

  LIFECYCLE_STEP("ApplyPolicy");
  {
    // A second load in the same process must build the same engine as the first: the rules of
    // the earlier load (all marked removed by its Stop) would otherwise stay in the list ahead
    // of the new ones, and their bindings would point at rules of the old policy.
    CAutoLock registry(registry_lock_);
    std::unique_lock<std::shared_mutex> rules(rule_lock_);
    rule_list_.clear();
    bound_rules_.clear();
    custom_rules_.Clear();
    remembered_reply_rule_ = nullptr;
  }
  ApplyPolicy(this);

  LIFECYCLE_STEP("RegisterRuleHandlers");
  RegisterRuleHandlers();
  // Built before any driver thread can register with it.
  LIFECYCLE_STEP("ICheckWorkThread::Init");
  ICheckWorkThreadEx2* watchdog = nullptr;
  if (CheckWorkThreadQueryInterFace(&watchdog) >= 0 && watchdog) watchdog->Init(0);
  LIFECYCLE_STEP("CUserPluginMgr::LoadPlugins");
  plugins_.LoadPlugins(CHipsPolicyConfig::Instance()->user_functions);
  LIFECYCLE_STEP("LoadSiblingServices");
  LoadSiblingServices();
  LIFECYCLE_STEP("ExtensionHostServices");
  plugins_.user_choices = user_choices_;
  plugins_.firewall_flag = &firewall_group_enabled_;

  LIFECYCLE_STEP("CreateDriverMgr");
  {
    std::unique_lock<std::shared_mutex> guard(driver_mgr_guard_);
    if (driver_mgr_) {
      // Init without a Stop in between: the earlier manager would otherwise leak with its clients.
      plugins_.DetachDriverInterface();
      driver_mgr_->Uninit(0);
      delete driver_mgr_;
    }
    driver_mgr_ = driver_mgr_factory_ ? driver_mgr_factory_(driver_mgr_factory_context_)
                                      : new CDriverMgr();
  }

  LIFECYCLE_STEP("ProcessLogLibrary::Load");
  ProcessLogLibrary::Instance().Load();
  LIFECYCLE_STEP("CCacheManger::OpenFileInfoDb");
  CCacheManger::Instance()->state.store(1);
  CCacheManger::Instance()->OpenFileInfoDb();
  LIFECYCLE_STEP("KVCommonConfig::Instance");
  g_common_config.store(KVCommonConfig::Instance());
  LIFECYCLE_STEP("IHipsUserChoosePolicy::Reload");
  if (user_choices_) user_choices_->Reload();
  LIFECYCLE_STEP("TipsRecorder::Reset");
  TipsRecorder::Instance()->Reset();
  LIFECYCLE_STEP("CHipsReplyMemory::Start");
  reply_memory_.Start();
  LIFECYCLE_STEP("CPostScanMgr::Start");
  post_scan_.Start();
  // The notify-record lock is built with the engine and lives as long as it: UnInit only
  // clears the records, so there is nothing to initialise again here.
  LIFECYCLE_STEP("ResetCounters");
  {
    CAutoLock hits(hit_lock_);
    hit_counters_.clear();
  }
  for (auto& counter : event_counters_) counter.store(0);
  initialised_ = 1;
  return 1;
}

int CBulwark::ReadSystemFlags() {
  win::OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(win::OSVERSIONINFOEXW);
  is_windows8_ = (win::GetVersionExW(&info) && info.dwMajorVersion == 6 &&
                  info.dwMinorVersion == 2 &&
                  (info.dwBuildNumber == 8102 || info.dwBuildNumber == 9200))
                     ? 1
                     : 0;

  // Resolved by name: kernel32 of older systems does not export it, and then the system is
  // 32-bit.
  win::BOOL wow64 = 0;
  win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32");
  auto is_wow64 = kernel32 ? Export<IsWow64ProcessFn>(kernel32, "IsWow64Process") : nullptr;
  if (!is_wow64 || !is_wow64(win::GetCurrentProcess(), &wow64)) wow64 = 0;
  is_64bit_system_ = wow64 ? 1 : 0;
  return 1;
}

void CBulwark::LoadSiblingServices() {
  // An Init without UnInit since the last one (a host that loads twice): the objects of the
  // earlier load would leak, and the library would hold one more reference, if they were
  // simply replaced.
  if (ostler_) ReleaseOstler(ostler_, log_db_, user_choices_);

  char16_t log_path[win::MAX_PATH] = {};
  char16_t library_path[win::MAX_PATH] = {};
  char16_t folder[win::MAX_PATH] = {};
  if (CopyPath(folder, fshelper::PathHelper::GetProgramDataFolder())) {
    win::PathCombineW(log_path, folder, u"Varnholt\\RtpLogData.db");
  }
  if (CopyPath(folder, fshelper::PathHelper::GetAppFolder())) {
    win::PathCombineW(library_path, folder, u"antivirus\\Ostler.dll");
  }
  if (!library_path[0]) return;

  // A library kept loaded by the release above (it cannot delete its log) is used as it is.
  if (!ostler_) ostler_ = win::LoadLibraryW(library_path);
  if (!ostler_) return;
  auto create_log = Export<CreateLogDataBaseInterfaceFn>(ostler_, "CreateLogDataBaseInterface");
  auto create_store = Export<CreateHipsUserChoosePolicyFn>(ostler_, "CreateHipsUserChoosePolicy");
  if (create_store) create_store(&user_choices_);
  if (create_log) {
    create_log(&log_db_);
    if (log_db_) log_db_->Open(log_path);
  }
}

void CBulwark::FreeSiblingServices() {
  GetLogger()->Uninit();
  if (ostler_) ReleaseOstler(ostler_, log_db_, user_choices_);
}

int CBulwark::Start() {
  if (!is_64bit_system_) {
    LIFECYCLE_STEP("InstallFilterManagerDriver");
    filter_manager_install_result_ = InstallFilterManagerDriver();
  }
  // Start without an Init has no driver manager to drive.
  if (!driver_mgr_) return 0;
  ISpecialPolicyDriverInterface* drivers = LifecycleDriverCalls();

  LIFECYCLE_STEP("ISpecialPolicyDriverInterface::Init");
  if (drivers->Init(0) < 0) return 0;
  LIFECYCLE_STEP("ISpecialPolicyDriverInterface::LoadDrivers");
  if (drivers->LoadDrivers(DriverStatusOut(driver_status_)) < 0) return 0;
  LIFECYCLE_STEP("ReplayPendingSwitches");
  ReplayPendingSwitches(drivers);
  if (duza_failed_.load()) {
    LIFECYCLE_STEP("RetryDuzaSwitch");
    SwitchDuzaInstance(1, &duza_failed_);
  }

  LIFECYCLE_STEP("OpenKernelProtectDevice");
  OpenKernelProtectDevice();

  LIFECYCLE_STEP("ISpecialPolicyDriverInterface::SetEventSink");
  if (drivers->SetEventSink(static_cast<IRKKPNOTIFYCALLBACK*>(this), DriverStatusOut(driver_status_)) < 0) {
    return 0;
  }
  LIFECYCLE_STEP("PushRulesToDriver");
  PushRulesToDriver(this);
  if (autorun_monitoring_) {
    LIFECYCLE_STEP("EnumAutorunFiles");
    EnumAutorunFiles(this);
  }
  LIFECYCLE_STEP("CUserPluginMgr::InitDriverInterfaces");
  plugins_.InitDriverInterfaces(driver_mgr_);
  LIFECYCLE_STEP("ISpecialPolicyDriverInterface::StartEvents");
  const int started = drivers->StartEvents(DriverStatusOut(driver_status_));
  if (started < 0 || driver_status_ != 0) return 0;

  LIFECYCLE_STEP("EventsStarted");
  {
    CAutoLock network(network_lock_);
    if (network_requested_early_) {
      const int started = StartNetworkMonitoring(this);
      network_started_ = started;
      network_switch_state_ = started;
    }
    events_started_ = 1;
  }

  // The tree needs a driver that reports process creations with their parents: version 6 of
  // either driver, whatever the Windows version.
  CHipsProcessTree* tree = CHipsProcessTree::Instance();
  if (tree->InUse()) {
    LIFECYCLE_STEP("CHipsProcessTree::Init");
    tree->Init(driver_mgr_, is_64bit_system_);
  }
  return 1;
}

void CBulwark::OpenKernelProtectDevice() {
  // Before Windows 2000 there is no global device namespace.
  const bool global = (win::GetVersion() & 0xFF) >= 5;
  char16_t name[win::MAX_PATH] = {};
  CopyPath(name, global ? u"\\\\.\\Global\\RKKSP" : u"\\\\.\\RKKSP");
  if (kernel_device_) win::CloseHandle(kernel_device_);
  win::HANDLE device = win::CreateFileW(name, win::GENERIC_READ | win::GENERIC_WRITE,
                                        win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING,
                                        win::FILE_ATTRIBUTE_NORMAL, nullptr);
  kernel_device_ = device == win::INVALID_HANDLE_VALUE ? nullptr : device;
}

int CBulwark::Stop() {
  ISpecialPolicyDriverInterface* drivers = LifecycleDriverCalls();
  if (driver_ready_ && driver_mgr_) {
    LIFECYCLE_STEP("ISpecialPolicyDriverInterface::SetMonitorFlags");
    monitor_flags_[0] = monitor_flags_[1] = monitor_flags_[2] = 0;
    drivers->SetMonitorFlags(monitor_flags_, DriverStatusOut(driver_status_));
  }
  if (driver_mgr_) {
    LIFECYCLE_STEP("ISpecialPolicyDriverInterface::StopEvents");
    drivers->StopEvents(DriverStatusOut(driver_status_));
  }
  int network_started;
  {
    CAutoLock network(network_lock_);
    network_started = network_started_;
  }
  if (network_started) {
    LIFECYCLE_STEP("StopNetworkMonitoring");
    StopNetworkMonitoring(this);
  }

  LIFECYCLE_STEP("MarkRulesRemoved");
  {
    // Decisions read the published rule index without this lock (or hold it shared when every
    // reader slot is taken); a decision that starts afterwards finds every rule removed.
    std::unique_lock<std::shared_mutex> rules(rule_lock_);
    for (auto& rule : rule_list_) rule->state.store(kEngineRuleRemoved);
  }
  // Sink calls still inside a decision use the handler maps, the driver manager and the
  // sibling services that the rest of Stop and UnInit free; they are waited for, and later
  // calls are turned away. Without the registry lock: a decision takes it to copy its rules.
  LIFECYCLE_STEP("DrainSinkCalls");
  DrainSinkCalls();

  LIFECYCLE_STEP("ClearBindings");
  {
    CAutoLock registry(registry_lock_);
    bound_rules_.clear();
    active_policies_.clear();
    handlers_.clear();
  }
  if (driver_mgr_) {
    LIFECYCLE_STEP("ReleaseDriverMgr");
    // A control call that holds the manager now finishes first; later ones wait or find none.
    std::unique_lock<std::shared_mutex> guard(driver_mgr_guard_);
    driver_ready_ = 0;
    plugins_.DetachDriverInterface();
    // Without the registry lock: the filter library joins its message threads here, and a
    // decision that outlasted the drain may still be on one of them, waiting for that lock.
    drivers->Uninit(0);
  }
  CAutoLock registry(registry_lock_);
  if (driver_mgr_) {
    // The registry lock first, then the guard: the order of the policy operations that tell
    // the manager the monitor flags.
    std::unique_lock<std::shared_mutex> guard(driver_mgr_guard_);
    delete driver_mgr_;
    driver_mgr_ = nullptr;
  }
  LIFECYCLE_STEP("CCloudQueryContext::Stop");
  cloud_query_.Stop();
  LIFECYCLE_STEP("ReleaseTrustInterface");
  trust_.Release();
  LIFECYCLE_STEP("CModuleLoadMgr::Clear");
  CModuleLoadMgr::Instance()->Clear();
  LIFECYCLE_STEP("ClearCommonConfig");
  g_common_config.store(nullptr);
  LIFECYCLE_STEP("ProcessLogLibrary::Unload");
  ProcessLogLibrary::Instance().Unload();
  if (!is_64bit_system_) {
    LIFECYCLE_STEP("RefreshFilterManagerDriverFile");
    RefreshFilterManagerDriverFile();
  }
  initialised_ = 0;
  return 1;
}

void CBulwark::RefreshFilterManagerDriverFile() {
  char16_t source[win::MAX_PATH];
  char16_t target[win::MAX_PATH];
  if (FilterManagerDriverPaths(source, target)) CopyDriverFile(target, source);
}

int CBulwark::UnInit() {
  LIFECYCLE_STEP("StopDelayedMonitorSwitch");
  StopDelayedMonitorSwitch();
  LIFECYCLE_STEP("TipsRecorder::Clear");
  TipsRecorder::Instance()->Clear();
  LIFECYCLE_STEP("CHipsReplyMemory::Stop");
  reply_memory_.Stop();
  LIFECYCLE_STEP("CPostScanMgr::Stop");
  post_scan_.Stop();
  LIFECYCLE_STEP("ClearHitCounters");
  {
    CAutoLock hits(hit_lock_);
    hit_counters_.clear();
  }
  for (auto& counter : event_counters_) counter.store(0);
  LIFECYCLE_STEP("ClearNotifyRecords");
  ClearNotifyRecords();
  LIFECYCLE_STEP("CUserPluginMgr::UnloadPlugins");
  plugins_.UnloadPlugins(settings_.drain_timeout_ms);
  plugins_.user_choices = nullptr;
  plugins_.firewall_flag = nullptr;
  LIFECYCLE_STEP("FreeSiblingServices");
  FreeSiblingServices();
  LIFECYCLE_STEP("CTroJanCache::Unload");
  CTroJanCache::Instance()->Unload();
  LIFECYCLE_STEP("CCacheManger::Close");
  CCacheManger::Instance()->state.store(2);
  CCacheManger::Instance()->Close();
  LIFECYCLE_STEP("CAsynReportMgr::Stop");
  CAsynReportMgr::Instance()->Stop();
  if (kernel_device_) {
    LIFECYCLE_STEP("CloseKernelProtectDevice");
    win::CloseHandle(kernel_device_);
    kernel_device_ = nullptr;
  }
  return 1;
}

bool CBulwark::EnterSinkCall() {
  // Counted before the closed flag is read, and Stop sets the flag before it reads the count
  // (both sequentially consistent): either Stop sees this call and waits for it, or this call
  // sees the flag and backs out.
  decisions_in_flight_.fetch_add(1);
  if (sink_closed_.load()) {
    decisions_in_flight_.fetch_sub(1);
    return false;
  }
  return true;
}

void CBulwark::LeaveSinkCall() { decisions_in_flight_.fetch_sub(1); }

int CBulwark::DrainSinkCalls() {
  sink_closed_.store(1);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.drain_timeout_ms);
  while (decisions_in_flight_.load() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 1;
}

#undef LIFECYCLE_STEP
