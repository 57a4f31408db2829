#include "drivers/cpm_driver_mgr.h"

#include <type_traits>

#include "drivers/cpm_device_change.h"
#include "drivers/plugin_files.h"
#include "engine/hips_event.h"
#include "platform/win/modules.h"

namespace {

constexpr char16_t kPluginFile[] = u"plugins\\VIDov.dll";
constexpr char16_t kServiceName[] = u"DERUR";
// Paths crossing to the plug-in are 260-unit buffers.
constexpr std::size_t kPathChars = 259;

const char16_t* DriverFile(int os_bits) { return os_bits == 2 ? u"derur64.sys" : u"derur.sys"; }

std::u16string Cut(std::u16string s) {
  if (s.size() > kPathChars) s.resize(kPathChars);
  return s;
}

}  // namespace

CCpmDriverMgr::CCpmDriverMgr(int os_bits) : os_bits_(os_bits) {}

CCpmDriverMgr::~CCpmDriverMgr() {
  if (!library_) return;
  // The plug-in's thread must be gone before its code is: a plug-in that does not confirm its
  // uninitialisation stays loaded.
  int out = 0;
  if (uninit_ && uninit_(&out) == 0) {
    FreePlugin();
  } else {
    UnbindCpmDeviceChange();
  }
}

bool CCpmDriverMgr::BindExports() {
  auto bind = [&](auto* slot, const char* name) {
    using Fn = std::remove_reference_t<decltype(*slot)>;
    *slot = reinterpret_cast<Fn>(win::GetProcAddress(library_, name));
    return *slot != nullptr;
  };
  CpmDeviceChangeFn device_change = nullptr;
  const bool all = bind(&device_change, "CpmDeviceChange") && bind(&load_driver_, "CpmLoadDriver") &&
                   bind(&unload_driver_, "CpmUnLoadDriver") && bind(&init_, "CpmInit") &&
                   bind(&uninit_, "CpmUninit") && bind(&register_callback_, "CpmRegisterCallback") &&
                   bind(&add_white_list_, "CpmAddPidMidsWhiteList") &&
                   bind(&delete_white_list_, "CpmDelPidMidsWhiteListByPid");
  if (!all) return false;
  if (os_bits_ == 2) {
    win::HMODULE kernel32 = win::GetModuleHandleW(u"Kernel32.dll");
    if (!kernel32) return false;
    redirection_off_ = reinterpret_cast<RedirectionOffFn>(win::GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"));
    redirection_revert_ =
        reinterpret_cast<RedirectionRevertFn>(win::GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection"));
    if (!redirection_off_ || !redirection_revert_) return false;
  }
  BindCpmDeviceChange(device_change);
  return true;
}

void CCpmDriverMgr::ClearExports() {
  load_driver_ = nullptr;
  unload_driver_ = nullptr;
  init_ = nullptr;
  uninit_ = nullptr;
  register_callback_ = nullptr;
  add_white_list_ = nullptr;
  delete_white_list_ = nullptr;
  redirection_off_ = nullptr;
  redirection_revert_ = nullptr;
}

void CCpmDriverMgr::FreePlugin() {
  UnbindCpmDeviceChange();
  ClearExports();
  if (library_) win::FreeLibrary(library_);
  library_ = nullptr;
}

win::HRESULT CCpmDriverMgr::Init(std::uint32_t) {
  const std::u16string folder = ExecutableFolder();
  if (folder.empty()) return win::E_FAIL;
  driver_image_path_ = Cut(folder + u"\\" + DriverFile(os_bits_));
  plugin_path_ = Cut(folder + u"\\" + kPluginFile);
  if (!library_) library_ = win::LoadLibraryW(plugin_path_.c_str());
  if (!library_) return win::E_FAIL;
  if (!BindExports()) {
    // A half-bound plug-in is of no use, and nothing would free it later.
    FreePlugin();
    return win::E_FAIL;
  }
  return win::S_OK;
}

win::HRESULT CCpmDriverMgr::Uninit(std::uint32_t) {
  if (!uninit_) return win::E_FAIL;
  int out = 0;
  if (uninit_(&out) != 0) return win::E_FAIL;
  driver_image_path_.clear();
  plugin_path_.clear();
  FreePlugin();
  return win::S_OK;
}

win::HRESULT CCpmDriverMgr::LoadDriver(int*) {
  if (!load_driver_ || !init_ || !register_callback_) return win::E_FAIL;
  int out = 0;
  if (load_driver_(&out, driver_image_path_.c_str(), kServiceName) != 0) return win::E_FAIL;
  if (init_(&out) != 0) return win::E_FAIL;
  if (register_callback_(&CCpmDriverMgr::OnCameraEvent, this) != 0) return win::E_FAIL;
  CallCpmDeviceChange();
  return win::S_OK;
}

win::HRESULT CCpmDriverMgr::UnloadDriver(int*) {
  if (!unload_driver_) return win::E_FAIL;
  int out = 0;
  return unload_driver_(&out) == 0 ? win::S_OK : win::E_FAIL;
}

int CCpmDriverMgr::IsAvailable() {
  if (os_bits_ != 1 && os_bits_ != 2) return 0;
  if (!PluginFilesExist(kPluginFile, DriverFile(os_bits_))) return 0;
  return available_.load();
}

win::HRESULT CCpmDriverMgr::SetEventSink(IRKKPNOTIFYCALLBACK* sink, int*) {
  if (!sink) return win::E_FAIL;
  sink_.store(sink);
  return win::S_OK;
}

win::HRESULT CCpmDriverMgr::SetMonitorFlags(const std::uint32_t flags[3], int*) {
  if (flags) enabled_.store(flags[0]);
  return win::S_OK;
}

win::HRESULT CCpmDriverMgr::AddWhiteList(const void* buffer, std::uint32_t size, int* status) {
  if (!add_white_list_) return win::E_FAIL;
  const int code = add_white_list_(buffer, size);
  if (code == 0) return win::S_OK;
  if (status) *status = code;
  return win::E_FAIL;
}

win::HRESULT CCpmDriverMgr::RemoveWhiteListByPid(std::uint32_t pid, std::uint32_t value) {
  if (!delete_white_list_) return win::E_FAIL;
  return delete_white_list_(pid, value) == 0 ? win::S_OK : win::E_FAIL;
}

std::uint32_t CCpmDriverMgr::OnCameraEvent(CameraEvent event, void* context) {
  auto* self = static_cast<CCpmDriverMgr*>(context);
  if (!self || self->enabled_.load() == 0) return 0;
  return self->ReportCameraEvent(event);
}

std::uint32_t CCpmDriverMgr::ReportCameraEvent(const CameraEvent& event) {
  DriverEventType5 record;
  BuildCameraRecord(event, &record);
  RkkspRequest side;
  BuildCameraSideRequest(&side);
  int verdict = 0;
  win::PVOID redirection = nullptr;
  if (os_bits_ == 2 && (!redirection_off_ || !redirection_off_(&redirection))) return 0;
  if (IRKKPNOTIFYCALLBACK* sink = sink_.load()) sink->OnCameraProtectionEvent(&record, &verdict, &side);
  if (os_bits_ == 2 && redirection_revert_) redirection_revert_(redirection);
  return VerdictBlocks(verdict) ? 1 : 0;
}
