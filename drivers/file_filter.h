// CFileFilter: the client of the system-monitor filter driver, reached through the filter
// library ORVFileFlt.dll. It has the library install and start the driver, pushes rules and
// lists to it, and turns the driver's messages, which arrive on the library's threads, into
// event records for the engine's sink; the verdict goes back as the callback's result.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "drivers/driver_interface.h"
#include "foundation/sync/com_unknown.h"
#include "foundation/sync/lock.h"
#include "platform/win/types.h"

class CCheckWorkThread;

struct FileFilterSettings {
  // How long a message may stay undecided before the watchdog answers it (64-bit Windows, where
  // this client starts the watchdog).
  std::uint32_t watchdog_timeout_ms = 10000;
  // The watchdog that brackets each message; null: the process-wide one.
  CCheckWorkThread* watchdog = nullptr;
};

// The settings on the machine the engine runs on: the watchdog's time-out from the profile.
FileFilterSettings MachineFileFilterSettings();

// The system-monitor driver version that the last load of the client read (0: none).
std::uint32_t ReportedSystemMonitorDriverVersion();

// Bits of the "LoadVERurOde" progress value.
enum FileFilterProgress : std::uint32_t {
  kProgressLibraryLoaded = 1,
  kProgressExportsBound = 2,
  kProgressHandleAtOnce = 4,
  kProgressDriverInstalled = 8,
  kProgressHandleAfterInstall = 16,
  kProgressFilteringStarted = 32,
};

class CFileFilter final : public TCOMIUnknown<IDriverInterface> {
 public:
  explicit CFileFilter(int os_bits, const FileFilterSettings& settings = MachineFileFilterSettings());
  ~CFileFilter() override;
  CFileFilter(const CFileFilter&) = delete;
  CFileFilter& operator=(const CFileFilter&) = delete;

  win::HRESULT Init(std::uint32_t reserved) override;
  win::HRESULT Uninit(std::uint32_t reserved) override;
  win::HRESULT LoadDriver(int* status) override;
  win::HRESULT UnloadDriver(int* status) override;
  int IsAvailable() override { return available_.load(); }
  win::HRESULT SetEventSink(IRKKPNOTIFYCALLBACK* sink, int* status) override;
  win::HRESULT StartEvents(int* status) override;
  win::HRESULT StopEvents(int* status) override;
  win::HRESULT SetMonitorFlags(const std::uint32_t flags[3], int* status) override;
  win::HRESULT SendRoutedDword(std::uint32_t, DriverCallRecord*, int*) override { return win::S_OK; }
  win::HRESULT AddRulePath(const char16_t*, DriverCallRecord*, int*) override { return win::S_OK; }
  win::HRESULT SendDword80B(std::uint32_t, int*) override { return win::S_OK; }
  win::HRESULT SendPath805(const char16_t*, int*) override { return win::S_OK; }
  win::HRESULT AddSubjectOnlyRulePath(const char16_t*, int*) override { return win::S_OK; }
  win::HRESULT SendRoutedPath811(const char16_t*, DriverCallRecord*, int*) override { return win::S_OK; }
  win::HRESULT SendPath812(const char16_t*, int*) override { return win::S_OK; }
  win::HRESULT SendPath813(const char16_t*, int*) override { return win::S_OK; }
  win::HRESULT SendPath814(const char16_t*, int*) override { return win::S_OK; }
  win::HRESULT AddRegistryRule(const char16_t* path1, const char16_t* path2, const std::uint32_t pair[2],
                               DriverCallRecord* record, int* status) override;
  win::HRESULT SendPathPair816(const char16_t*, const char16_t*, int*) override { return win::S_OK; }
  win::HRESULT SetDriverState(std::uint32_t value, int* status) override;
  win::HRESULT QueryDriverState(std::uint32_t* out, int* status) override;
  win::HRESULT AddProcessEntry(const std::uint8_t[8], int*) override { return win::S_OK; }
  win::HRESULT SetFilePrivilegeTable(const void*, std::uint32_t, int*) override { return win::S_OK; }
  win::HRESULT AddFileMonitorItem(const std::uint8_t[530], int*) override { return win::S_OK; }
  win::HRESULT ReadDriverData(std::uint32_t, void*, int*) override { return win::S_OK; }
  void SetAvailable(int flag) override { available_.store(flag); }
  win::HRESULT SendBlock839(const void*, std::uint32_t, int*) override { return win::S_OK; }
  win::HRESULT SendTriple840(const std::uint32_t[3], int*) override { return win::S_OK; }
  win::HRESULT AddMonitorRules(std::uint32_t group_type, const void* buffer, std::uint32_t size,
                               int* status) override;
  win::HRESULT AddWhiteList(const void* buffer, std::uint32_t size, int* status) override;
  win::HRESULT RemoveWhiteListByPid(std::uint32_t pid, std::uint32_t value) override;
  win::HRESULT SetFeatureSwitch(std::uint32_t id, int on) override;
  win::HRESULT SetModuleProtect(const void* record, std::uint32_t size, std::uint32_t kind) override;

  // Binds the twelve required exports in their order and the optional version export; 0 at the
  // first missing one (those bound before it stay bound).
  int ResolveExports();
  // ORs `bit` into "LoadVERurOde" under the progress key; whether the write succeeded.
  int MarkLoadProgress(std::uint32_t bit);

  // The process map, from process id to image path; safe from any thread.
  void RememberProcessPath(std::uint32_t byte_length, std::uint32_t pid, const char16_t* path);
  int ForgetProcess(std::uint32_t pid);
  bool LookupProcessPath(std::uint32_t pid, std::u16string* out);
  // Empties the map and fills it with the running processes whose image path can be had; 0 when
  // the processes cannot be listed.
  int SnapshotProcesses();

  // The library's message callback, on its threads: the verdict for one filter message (a
  // message of this process is answered 0 at once). `out` points at the library's result record.
  static std::uint32_t OnFilterMessage(const void* message, void* context, void** out);
  std::uint32_t DispatchMessage(const std::uint8_t* message, void** out);

  const std::u16string& service_name() const { return service_name_; }
  const std::u16string& driver_image_path() const { return driver_image_path_; }
  bool has_filter_handle() const { return filter_ != nullptr; }

 private:
  using MessageCallbackFn = std::uint32_t (*)(const void*, void*, void**);
  using StatusCallbackFn = std::uint32_t (*)(std::uint32_t, std::uint32_t, void*);
  using InitFn = void* (*)(MessageCallbackFn, void*, StatusCallbackFn);
  using SetStateFn = int (*)(void*, std::uint32_t, std::uint32_t);
  using GetStateFn = int (*)(void*, std::uint32_t, std::uint32_t*);
  using DeInitFn = int (*)(void*);
  using BufferFn = int (*)(void*, const void*, std::uint32_t);
  using ServiceFn = int (*)(const char16_t*, const char16_t*);
  using UninstallFn = int (*)(const char16_t*);
  using DeleteWhiteFn = int (*)(void*, std::uint32_t, std::uint32_t);
  using ModuleFn = int (*)(void*, const void*, std::uint32_t, std::uint32_t);
  using VersionFn = int (*)(void*, std::uint32_t*);

  static std::uint32_t StatusCallback(std::uint32_t, std::uint32_t, void*) { return 0; }
  void ClearExports();
  CCheckWorkThread* watchdog() const;
  // Closes the filter handle and frees the library (Uninit's steps); nothing when not loaded.
  void CloseLibrary();

  // The five message handlers (file_filter_messages.cpp).
  std::uint32_t OnFileMessage(const std::uint8_t* message, std::uint32_t size, void** out);
  std::uint32_t OnFileTwinMessage(const std::uint8_t* message, std::uint32_t size);
  std::uint32_t OnRegistryMessage(const std::uint8_t* message, std::uint32_t size);
  std::uint32_t OnProcessMessage(const std::uint8_t* message, std::uint32_t size, void** out);
  std::uint32_t OnProcessAccessMessage(const std::uint8_t* message, std::uint32_t size);

  const int os_bits_;
  const FileFilterSettings settings_;
  std::atomic<int> available_{1};
  IRKKPNOTIFYCALLBACK* sink_ = nullptr;
  win::HMODULE library_ = nullptr;
  void* filter_ = nullptr;
  InitFn init_ = nullptr;
  SetStateFn set_state_ = nullptr;
  GetStateFn get_state_ = nullptr;
  DeInitFn deinit_ = nullptr;
  BufferFn set_reg_rule_ = nullptr;
  ServiceFn unload_driver_ = nullptr;
  ServiceFn install_driver_ = nullptr;
  UninstallFn uninstall_driver_ = nullptr;
  BufferFn add_monitor_info_ = nullptr;
  BufferFn add_white_list_ = nullptr;
  DeleteWhiteFn delete_white_list_ = nullptr;
  ModuleFn set_module_protect_ = nullptr;
  VersionFn get_version_ = nullptr;
  std::u16string service_name_;
  std::u16string driver_image_path_;
  std::u16string library_path_;
  std::u16string progress_key_;
  CLock map_lock_;
  std::map<std::uint32_t, std::u16string> processes_;
  std::uint32_t own_pid_ = 0;
  bool watchdog_started_ = false;
  std::atomic<std::uint32_t> next_token_{0};
};
