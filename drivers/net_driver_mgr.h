// CNetDriverMgr: the client of the network-monitor driver through the plug-in
// "plugins\VEZoduDadozor.dll". The network-monitoring code drives it directly (the driver
// manager does not hold it): it gives the plug-in URLs and trusted process ids, and the
// plug-in's reports go straight to the engine's sink on the plug-in's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "drivers/null_driver_client.h"
#include "drivers/net_plugin_exports.h"
#include "foundation/sync/singleton.h"

class CNetDriverMgr final : public DriverOperationDefaults, public KVUtils::CSingleton<CNetDriverMgr> {
 public:
  // OS bits from IsWow64Process (looked up at run time): 2 under WOW64, else 1. Tests may build
  // their own; the product uses the singleton, which lives until the library unloads.
  CNetDriverMgr();
  ~CNetDriverMgr() override;
  CNetDriverMgr(const CNetDriverMgr&) = delete;
  CNetDriverMgr& operator=(const CNetDriverMgr&) = delete;

  // The reference count does not govern the object's life: Release never deletes.
  win::ULONG AddRef() override;
  win::ULONG Release() override;
  // Loads and binds the plug-in (the eight exports, with OS bits 2 also the two WOW64
  // redirection functions of kernel32), then NmInit: its result, 0 setting the initialised
  // flag. E_FAIL when the folder, the library or an export is missing.
  win::HRESULT Init(std::uint32_t reserved) override;
  // E_FAIL when not initialised; NmUninit's non-zero code unchanged; else the exports are cleared
  // and the plug-in freed once no control call of another thread is under way.
  win::HRESULT Uninit(std::uint32_t reserved) override;
  win::HRESULT LoadDriver(int* status) override;
  win::HRESULT UnloadDriver(int* status) override;
  // "plugins\RODevEvo.dll" and "DiDidEza.sys" beside the executable, OS bits 1 or 2, the flag.
  int IsAvailable() override;
  // Stores the sink and registers OnNetworkEvent with the plug-in (its result); E_FAIL when not
  // initialised or the sink is null.
  win::HRESULT SetEventSink(IRKKPNOTIFYCALLBACK* sink, int* status) override;
  win::HRESULT StartEvents(int* status) override;
  win::HRESULT StopEvents(int* status) override;
  // enabled := flags[0].
  win::HRESULT SetMonitorFlags(const std::uint32_t flags[3], int* status) override;
  void SetAvailable(int flag) override { available_.store(flag); }

  // The operations the network client does not implement answer S_OK without effect
  // (DriverOperationDefaults).

  // NmControl with codes 0 to 5 (a URL with its terminator, a u32, or nothing): its result, or
  // E_FAIL when it is not bound. A null URL is E_POINTER.
  virtual win::HRESULT AddUrl(const char16_t* url);
  virtual win::HRESULT RemoveUrl(const char16_t* url);
  virtual win::HRESULT SendControl2();
  virtual win::HRESULT AddTrustedProcessId(std::uint32_t pid);
  virtual win::HRESULT SendControl4(std::uint32_t value);
  virtual win::HRESULT SendControl5();

  // The plug-in's callback, on its thread: with the client's enabled flag set, the request and
  // the verdict slot go unchanged to the sink's registry operation (slot 2), with file-system
  // redirection off around it on 64-bit Windows. Always 0. The client is the one whose
  // SetEventSink registered the callback (in the product, the singleton).
  static int OnNetworkEvent(void* first, void* second);

  bool initialised() const { return initialised_.load() != 0; }
  int os_bits() const { return os_bits_; }

 private:
  win::HRESULT Control(std::uint32_t code, const void* data, std::uint32_t size);
  win::HRESULT UrlControl(std::uint32_t code, const char16_t* url);
  bool BindExports();
  void ClearExports();
  int EventOnPluginThread(void* first, void* second);

  using Wow64DisableFn = win::BOOL (*)(void** old_value);
  using Wow64RevertFn = win::BOOL (*)(void* old_value);

  // Written by the host's thread, read by the plug-in's: atomic.
  std::atomic<NmInitFn> nm_init_{nullptr};
  std::atomic<NmUninitFn> nm_uninit_{nullptr};
  std::atomic<NmLoadDriverFn> nm_load_driver_{nullptr};
  std::atomic<NmUnLoadDriverFn> nm_unload_driver_{nullptr};
  std::atomic<NmRegisterCallbackFn> nm_register_callback_{nullptr};
  std::atomic<NmStartFn> nm_start_{nullptr};
  std::atomic<NmStopFn> nm_stop_{nullptr};
  std::atomic<NmControlFn> nm_control_{nullptr};
  std::atomic<Wow64DisableFn> wow64_disable_{nullptr};
  std::atomic<Wow64RevertFn> wow64_revert_{nullptr};
  std::atomic<long> ref_count_{1};
  int os_bits_ = 1;
  std::atomic<IRKKPNOTIFYCALLBACK*> sink_{nullptr};
  std::atomic<int> initialised_{0};
  std::u16string plugin_path_;
  win::HMODULE library_ = nullptr;
  std::atomic<int> available_{1};
  std::atomic<int> enabled_{0};
  // NmControl calls under way (the rule handlers call AddTrustedProcessId on deciding threads).
  std::atomic<int> controls_in_flight_{0};

  // The client whose SetEventSink registered OnNetworkEvent with the plug-in.
  static std::atomic<CNetDriverMgr*> registered_;
};
