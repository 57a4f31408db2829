// CCpmDriverMgr: the client of the camera-protection driver (service "DERUR", derur.sys or
// derur64.sys beside the executable), reached through the plug-in "plugins\VIDov.dll". The
// plug-in reports each process that opens a camera on its own thread; while the engine's monitor
// flags enable it, the client has the engine decide the opening against engine rule 14001 and
// answers 1 (block) or 0 (allow). Key 4 of the driver manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "drivers/camera_event.h"
#include "drivers/null_driver_client.h"
#include "foundation/sync/com_unknown.h"
#include "platform/win/types.h"

class CCpmDriverMgr final : public TCOMIUnknown<DriverOperationDefaults> {
 public:
  explicit CCpmDriverMgr(int os_bits);
  // A plug-in still loaded (its client failed after loading it, so the manager stopped calling
  // it) is uninitialised and freed here.
  ~CCpmDriverMgr() override;
  CCpmDriverMgr(const CCpmDriverMgr&) = delete;
  CCpmDriverMgr& operator=(const CCpmDriverMgr&) = delete;

  win::HRESULT Init(std::uint32_t reserved) override;
  win::HRESULT Uninit(std::uint32_t reserved) override;
  win::HRESULT LoadDriver(int* status) override;
  win::HRESULT UnloadDriver(int* status) override;
  int IsAvailable() override;
  win::HRESULT SetEventSink(IRKKPNOTIFYCALLBACK* sink, int* status) override;
  win::HRESULT SetMonitorFlags(const std::uint32_t flags[3], int* status) override;
  void SetAvailable(int flag) override { available_.store(flag); }
  win::HRESULT AddWhiteList(const void* buffer, std::uint32_t size, int* status) override;
  win::HRESULT RemoveWhiteListByPid(std::uint32_t pid, std::uint32_t value) override;
  // The operations the camera client does not implement answer S_OK without effect
  // (DriverOperationDefaults).

  // The plug-in's callback, on its thread: 0 without a client or while the client is not
  // enabled, else ReportCameraEvent's answer.
  static std::uint32_t OnCameraEvent(CameraEvent event, void* context);
  // Has the engine's sink decide the opening; 1 for a verdict of 1 or 3, else 0 (also when it
  // cannot be decided).
  std::uint32_t ReportCameraEvent(const CameraEvent& event);

  const std::u16string& driver_image_path() const { return driver_image_path_; }
  const std::u16string& plugin_path() const { return plugin_path_; }
  bool plugin_loaded() const { return library_ != nullptr; }

 private:
  using LoadDriverFn = int (*)(int* out, const char16_t* image_path, const char16_t* service);
  using StatusFn = int (*)(int* out);
  using RegisterCallbackFn = int (*)(CameraCallback callback, void* context);
  using AddWhiteListFn = int (*)(const void* packet, std::uint32_t size);
  using DeleteWhiteListFn = int (*)(std::uint32_t pid, std::uint32_t value);
  using RedirectionOffFn = win::BOOL (*)(win::PVOID* old_value);
  using RedirectionRevertFn = win::BOOL (*)(win::PVOID old_value);

  bool BindExports();
  void ClearExports();
  // Unbinds the process-wide device-change export (waiting for a call in flight), then frees the
  // plug-in.
  void FreePlugin();

  const int os_bits_;
  std::atomic<int> available_{1};
  std::atomic<std::uint32_t> enabled_{0};
  std::atomic<IRKKPNOTIFYCALLBACK*> sink_{nullptr};
  win::HMODULE library_ = nullptr;
  LoadDriverFn load_driver_ = nullptr;
  StatusFn unload_driver_ = nullptr;
  StatusFn init_ = nullptr;
  StatusFn uninit_ = nullptr;
  RegisterCallbackFn register_callback_ = nullptr;
  AddWhiteListFn add_white_list_ = nullptr;
  DeleteWhiteListFn delete_white_list_ = nullptr;
  RedirectionOffFn redirection_off_ = nullptr;
  RedirectionRevertFn redirection_revert_ = nullptr;
  std::u16string driver_image_path_;
  std::u16string plugin_path_;
};
