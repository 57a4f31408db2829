// RKKPLIB: the client of the kernel-protect driver (32-bit Windows only). It brings up the
// "RKKSP" service and device, negotiates versions, turns the driver-interface operations into
// control calls, and runs the event channel that reads the driver's requests and answers them.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/driver_control.h"
#include "drivers/driver_interface.h"
#include "drivers/kernel_protect_ioctl.h"
#include "drivers/rtp_thread_pool.h"
#include "foundation/sync/com_unknown.h"
#include "platform/win/types.h"

class CCheckWorkThread;
struct RkkspRequest;
struct RkkspReply;
struct RkkspRequestHolder;

// Observer hooks of the event channel, called on the event thread and the pool workers (tests
// count events with them instead of measuring time).
class KernelChannelObserver {
 public:
  // A job ended: the request's kind, the job's result, and whether a reply went out for it.
  virtual void OnJobFinished(std::uint32_t kind, win::HRESULT result, bool replied) {
    (void)kind, (void)result, (void)replied;
  }
  // A request was answered with the default reply (verdict 0) instead of a decision.
  virtual void OnDefaultReply(bool sent) { (void)sent; }

 protected:
  ~KernelChannelObserver() = default;
};

struct KernelProtectSettings {
  // How long a request may stay undecided before the watchdog answers it.
  std::uint32_t watchdog_timeout_ms = 10000;
  // The watchdog that the channel starts and its workers register with; null: the process-wide
  // one (the one the decision reports to).
  CCheckWorkThread* watchdog = nullptr;
  PoolSettings pool;
  PoolObserver* pool_observer = nullptr;
  KernelChannelObserver* channel_observer = nullptr;
};

// The driver version that the last load of any client read (0 before), for the engine.
std::uint32_t ReportedKernelProtectDriverVersion();

class RKKPLIB final : public TCOMIUnknown<IDriverInterface> {
 public:
  static constexpr std::uint32_t kClientVersion = rkksp::kClientVersion;
  // The event channel runs from this driver version on.
  static constexpr std::uint32_t kFirstChannelVersion = 3;

  // `os_bits`: 1 on 32-bit Windows (the only system where the client is used), 2 under WOW64.
  explicit RKKPLIB(int os_bits, const KernelProtectSettings& settings = {});

  // IDriverInterface.
  win::HRESULT Init(std::uint32_t reserved) override;
  win::HRESULT Uninit(std::uint32_t reserved) override;
  win::HRESULT LoadDriver(int* status) override;
  win::HRESULT UnloadDriver(int* status) override;
  int IsAvailable() override;
  win::HRESULT SetEventSink(IRKKPNOTIFYCALLBACK* sink, int* status) override;
  win::HRESULT StartEvents(int* status) override;
  win::HRESULT StopEvents(int* status) override;
  win::HRESULT SetMonitorFlags(const std::uint32_t flags[3], int* status) override;
  win::HRESULT SendRoutedDword(std::uint32_t value, DriverCallRecord* record, int* status) override;
  win::HRESULT AddRulePath(const char16_t* path, DriverCallRecord* record, int* status) override;
  win::HRESULT SendDword80B(std::uint32_t value, int* status) override;
  win::HRESULT SendPath805(const char16_t* path, int* status) override;
  win::HRESULT AddSubjectOnlyRulePath(const char16_t* path, int* status) override;
  win::HRESULT SendRoutedPath811(const char16_t* path, DriverCallRecord* record, int* status) override;
  win::HRESULT SendPath812(const char16_t* path, int* status) override;
  win::HRESULT SendPath813(const char16_t* path, int* status) override;
  win::HRESULT SendPath814(const char16_t* path, int* status) override;
  win::HRESULT AddRegistryRule(const char16_t* path1, const char16_t* path2, const std::uint32_t pair[2],
                               DriverCallRecord* record, int* status) override;
  win::HRESULT SendPathPair816(const char16_t* path1, const char16_t* path2, int* status) override;
  win::HRESULT SetDriverState(std::uint32_t value, int* status) override;
  win::HRESULT QueryDriverState(std::uint32_t* out, int* status) override;
  win::HRESULT AddProcessEntry(const std::uint8_t entry[8], int* status) override;
  win::HRESULT SetFilePrivilegeTable(const void* buffer, std::uint32_t size, int* status) override;
  win::HRESULT AddFileMonitorItem(const std::uint8_t item[530], int* status) override;
  win::HRESULT ReadDriverData(std::uint32_t size, void* buffer, int* status) override;
  void SetAvailable(int flag) override;
  win::HRESULT SendBlock839(const void* buffer, std::uint32_t size, int* status) override;
  win::HRESULT SendTriple840(const std::uint32_t triple[3], int* status) override;
  win::HRESULT AddMonitorRules(std::uint32_t group_type, const void* buffer, std::uint32_t size,
                               int* status) override;
  win::HRESULT AddWhiteList(const void* buffer, std::uint32_t size, int* status) override;
  win::HRESULT RemoveWhiteListByPid(std::uint32_t pid, std::uint32_t value) override;
  win::HRESULT SetFeatureSwitch(std::uint32_t id, int on) override;
  win::HRESULT SetModuleProtect(const void* record, std::uint32_t size, std::uint32_t kind) override;

  // The three operations after the common ones.
  // `*out` := 1 when this Windows build is one the driver supports, else 0; E_FAIL when the
  // version cannot be read.
  virtual win::HRESULT IsSupportedOs(int* out);
  // Sends a 4096-byte reply on the client's device handle. Safe from any thread.
  virtual win::HRESULT SendReply(const RkkspReply* reply, int* status);
  virtual win::HRESULT SendMessengerAccountFolders();

  // The event channel's steps (event_channel.cpp).
  // Creates the request semaphore and hands its handle to the driver: 0, or E_FAIL.
  win::HRESULT RegisterEventSemaphore();
  // Reads one request into the holder's zeroed buffer: 1, or 0 on failure or without a holder.
  int ReadRequest(RkkspRequestHolder* holder);

  // The protection items pushed at load (each 1 when everything was sent, else 0).
  int PushWebFirewallConfig();
  int PushSyncObjectNames();
  int PushSelfProtectItems();

  IRKKPNOTIFYCALLBACK* sink() const { return sink_.load(std::memory_order_acquire); }
  CCheckWorkThread* watchdog() const;
  KernelChannelObserver* channel_observer() const { return settings_.channel_observer; }
  std::uint32_t driver_version() const { return driver_version_; }
  bool started() const { return started_ != 0; }
  const char16_t* image_path() const { return image_path_; }
  CRTPThreadPool* pool() { return pool_; }
  const CDriverControl& control() const { return control_; }

 private:
  ~RKKPLIB() override;

  static win::DWORD EventThreadProc(void* client);
  void RunEventThread();
  // Sends a path ((characters + 1) * 2 bytes); an empty or null path fails without a call.
  win::HRESULT SendPath(std::uint32_t code, const char16_t* path, int* status);
  win::HRESULT SendDword(std::uint32_t code, std::uint32_t value, int* status);
  win::HRESULT SendBytes(std::uint32_t code, const void* buffer, std::uint32_t size, int* status);
  // Fails with status 4 when the started flag is clear.
  bool RequireStarted(int* status) const;
  // Removal after a failed load: the service goes again. E_FAIL.
  win::HRESULT RemoveAfterFailedLoad();

  CDriverControl control_;
  char16_t image_path_[260] = {};
  std::atomic<IRKKPNOTIFYCALLBACK*> sink_{nullptr};
  std::uint32_t started_ = 0;
  win::HANDLE stop_event_ = nullptr;
  CRTPThreadPool* pool_ = nullptr;
  win::HANDLE event_thread_ = nullptr;
  const int os_bits_;
  const std::uint32_t client_version_ = kClientVersion;
  std::uint32_t driver_version_ = 0;
  win::HANDLE semaphore_ = nullptr;
  // Written by the manager from any thread without a lock.
  std::atomic<std::uint32_t> available_{1};
  std::uint32_t account_folders_sent_ = 0;
  const KernelProtectSettings settings_;
};
