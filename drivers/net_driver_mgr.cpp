#include "drivers/net_driver_mgr.h"

#include <thread>
#include <type_traits>

#include "drivers/plugin_files.h"
#include "engine/hips_event.h"
#include "platform/win/modules.h"
#include "platform/win/os_version.h"

namespace {

constexpr char16_t kPluginName[] = u"VEZoduDadozor";
constexpr std::size_t kPathChars = 260;

// 2 when kernel32's IsWow64Process (absent before XP SP2) says the process runs under WOW64.
int OsBitsOfThisProcess() {
  using IsWow64ProcessFn = win::BOOL (*)(win::HANDLE, win::BOOL*);
  win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32");
  auto query = kernel32 ? reinterpret_cast<IsWow64ProcessFn>(win::GetProcAddress(kernel32, "IsWow64Process"))
                        : nullptr;
  win::BOOL wow64 = 0;
  return query && query(win::GetCurrentProcess(), &wow64) && wow64 ? 2 : 1;
}

}  // namespace

std::atomic<CNetDriverMgr*> CNetDriverMgr::registered_{nullptr};

CNetDriverMgr::CNetDriverMgr() : os_bits_(OsBitsOfThisProcess()) {}

// The singleton dies at library unload, when the machine may be gone: it frees nothing then.
CNetDriverMgr::~CNetDriverMgr() {
  CNetDriverMgr* self = this;
  registered_.compare_exchange_strong(self, nullptr);
}

win::ULONG CNetDriverMgr::AddRef() { return static_cast<win::ULONG>(++ref_count_); }
win::ULONG CNetDriverMgr::Release() { return static_cast<win::ULONG>(--ref_count_); }

bool CNetDriverMgr::BindExports() {
  auto bind = [&](auto& slot, const char* name) {
    using Fn = typename std::remove_reference_t<decltype(slot)>::value_type;
    slot.store(reinterpret_cast<Fn>(win::GetProcAddress(library_, name)));
    return slot.load() != nullptr;
  };
  const bool all = bind(nm_init_, "NmInit") && bind(nm_uninit_, "NmUninit") &&
                   bind(nm_load_driver_, "NmLoadDriver") && bind(nm_unload_driver_, "NmUnLoadDriver") &&
                   bind(nm_register_callback_, "NmRegisterCallback") && bind(nm_start_, "NmStart") &&
                   bind(nm_stop_, "NmStop") && bind(nm_control_, "NmControl");
  if (!all) return false;
  if (os_bits_ != 2) return true;
  win::HMODULE kernel32 = win::GetModuleHandleW(u"Kernel32.dll");
  if (!kernel32) return false;
  wow64_disable_.store(reinterpret_cast<Wow64DisableFn>(win::GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection")));
  wow64_revert_.store(reinterpret_cast<Wow64RevertFn>(win::GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection")));
  return wow64_disable_.load() && wow64_revert_.load();
}

void CNetDriverMgr::ClearExports() {
  nm_init_ = nullptr;
  nm_uninit_ = nullptr;
  nm_load_driver_ = nullptr;
  nm_unload_driver_ = nullptr;
  nm_register_callback_ = nullptr;
  nm_start_ = nullptr;
  nm_stop_ = nullptr;
  nm_control_ = nullptr;
  wow64_disable_ = nullptr;
  wow64_revert_ = nullptr;
}

win::HRESULT CNetDriverMgr::Init(std::uint32_t) {
  // The singleton outlives a test's machine: the bits are those of the machine now running.
  os_bits_ = OsBitsOfThisProcess();
  const std::u16string folder = ExecutableFolder();
  if (folder.empty()) return win::E_FAIL;
  plugin_path_ = (folder + u"\\plugins\\" + kPluginName + u".dll").substr(0, kPathChars - 1);
  if (!library_) library_ = win::LoadLibraryW(plugin_path_.c_str());
  if (!library_) return win::E_FAIL;
  if (!BindExports()) {
    // Nothing of a library that cannot be bound is ever called: it goes at once.
    ClearExports();
    win::FreeLibrary(library_);
    library_ = nullptr;
    return win::E_FAIL;
  }
  int out = 0;
  const int result = nm_init_.load()(&out);
  if (result == 0) {
    initialised_ = 1;
  } else {
    // A plug-in that did not initialise has nothing to uninitialise, and Uninit would refuse
    // to free it: it is freed here, so that a later Init starts afresh.
    ClearExports();
    win::FreeLibrary(library_);
    library_ = nullptr;
  }
  return result;
}

win::HRESULT CNetDriverMgr::Uninit(std::uint32_t) {
  NmUninitFn uninit = nm_uninit_.load();
  if (!initialised_.load() || !uninit) return win::E_FAIL;
  int out = 0;
  const int result = uninit(&out);
  if (result != 0) return result;
  initialised_ = 0;
  CNetDriverMgr* self = this;
  registered_.compare_exchange_strong(self, nullptr);
  sink_ = nullptr;
  plugin_path_.clear();
  ClearExports();
  while (controls_in_flight_.load() != 0) std::this_thread::yield();
  if (library_) win::FreeLibrary(library_);
  library_ = nullptr;
  return win::S_OK;
}

win::HRESULT CNetDriverMgr::LoadDriver(int*) {
  NmLoadDriverFn load = nm_load_driver_.load();
  if (!initialised_.load() || !load) return win::E_FAIL;
  int out = 0;
  return load(&out);
}

win::HRESULT CNetDriverMgr::UnloadDriver(int*) {
  NmUnLoadDriverFn unload = nm_unload_driver_.load();
  if (!initialised_.load() || !unload) return win::E_FAIL;
  int out = 0;
  return unload(&out);
}

int CNetDriverMgr::IsAvailable() {
  // Kept as the product has it: these names are not those of the plug-in that Init loads.
  if (os_bits_ != 1 && os_bits_ != 2) return 0;
  if (!PluginFilesExist(u"plugins\\RODevEvo.dll", u"DiDidEza.sys")) return 0;
  return available_.load();
}

win::HRESULT CNetDriverMgr::SetEventSink(IRKKPNOTIFYCALLBACK* sink, int*) {
  NmRegisterCallbackFn register_callback = nm_register_callback_.load();
  if (!initialised_.load() || !register_callback || !sink) return win::E_FAIL;
  sink_ = sink;
  registered_ = this;
  int out = 0;
  return register_callback(&CNetDriverMgr::OnNetworkEvent, &out);
}

win::HRESULT CNetDriverMgr::StartEvents(int* status) {
  NmStartFn start = nm_start_.load();
  if (!initialised_.load() || !start) return win::E_FAIL;
  int out = 0;
  const int result = start(&out);
  if (result == 0) return win::S_OK;
  if (status) *status = out;
  return result;
}

win::HRESULT CNetDriverMgr::StopEvents(int* status) {
  NmStopFn stop = nm_stop_.load();
  if (!initialised_.load() || !stop) return win::E_FAIL;
  int out = 0;
  const int result = stop(&out);
  if (result == 0) return win::S_OK;
  if (status) *status = out;
  return result;
}

win::HRESULT CNetDriverMgr::SetMonitorFlags(const std::uint32_t flags[3], int*) {
  if (flags) enabled_ = flags[0] != 0 ? 1 : 0;
  return win::S_OK;
}

win::HRESULT CNetDriverMgr::Control(std::uint32_t code, const void* data, std::uint32_t size) {
  // Counted before the export is read, so that Uninit, which clears the exports and then waits
  // for the count to drain, never frees the plug-in under a call of a rule handler's thread.
  controls_in_flight_.fetch_add(1);
  NmControlFn control = nm_control_.load();
  win::HRESULT result = win::E_FAIL;
  if (control) {
    int out = 0;
    result = control(code, data, size, 0, 0, &out);
  }
  controls_in_flight_.fetch_sub(1);
  return result;
}

win::HRESULT CNetDriverMgr::UrlControl(std::uint32_t code, const char16_t* url) {
  if (!url) return win::E_POINTER;
  const std::u16string text(url);
  return Control(code, text.c_str(), static_cast<std::uint32_t>((text.size() + 1) * sizeof(char16_t)));
}

win::HRESULT CNetDriverMgr::AddUrl(const char16_t* url) { return UrlControl(kNmAddUrl, url); }
win::HRESULT CNetDriverMgr::RemoveUrl(const char16_t* url) { return UrlControl(kNmRemoveUrl, url); }
win::HRESULT CNetDriverMgr::SendControl2() { return Control(kNmControl2, nullptr, 0); }
win::HRESULT CNetDriverMgr::AddTrustedProcessId(std::uint32_t pid) {
  return Control(kNmAddTrustedProcessId, &pid, sizeof(pid));
}
win::HRESULT CNetDriverMgr::SendControl4(std::uint32_t value) { return Control(kNmControl4, &value, sizeof(value)); }
win::HRESULT CNetDriverMgr::SendControl5() { return Control(kNmControl5, nullptr, 0); }

int CNetDriverMgr::OnNetworkEvent(void* first, void* second) {
  CNetDriverMgr* client = registered_.load();
  return client ? client->EventOnPluginThread(first, second) : 0;
}

int CNetDriverMgr::EventOnPluginThread(void* first, void* second) {
  if (!enabled_.load()) return 0;
  IRKKPNOTIFYCALLBACK* sink = sink_.load();
  void* redirection = nullptr;
  if (os_bits_ == 2) {
    Wow64DisableFn disable = wow64_disable_.load();
    if (!disable || !disable(&redirection)) return 0;
  }
  if (sink) sink->OnKernelRegistryEvent(static_cast<const RkkspRequest*>(first), static_cast<int*>(second));
  if (os_bits_ == 2) {
    if (Wow64RevertFn revert = wow64_revert_.load()) revert(redirection);
  }
  return 0;
}
