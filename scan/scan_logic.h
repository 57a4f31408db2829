// CScanLogic: the process-wide connection to the system-repair scan provider. It loads the
// provider through the module cache, starts one provider task per shortcut or URL item, routes
// the provider's events to the post-scan's callback, and runs repairs of found results.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/sync/lock.h"
#include "scan/com_module_cache.h"
#include "scan/sys_rep_interfaces.h"

// What the provider's events reach: the shortcut and URL post-scan.
class IWEXScanCallback_New {
 public:
  virtual win::HRESULT OnProgress(IKVSRScanProgress* progress, win::BSTR text, win::ULONG a, win::ULONG b,
                                  bool last) = 0;  // 0
  virtual win::HRESULT OnTaskFinished(win::BSTR, win::ULONG, IKVSRScanResult*) { return 0; }  // 1
  virtual win::HRESULT OnItemResult(IKVSRScanProgress* progress, IKVSRScanResult* result) = 0;  // 2

 protected:
  ~IWEXScanCallback_New() = default;
};

struct ScanLogicSettings {
  // How long a repair waits for the provider's answers before it counts as failed.
  std::uint32_t repair_wait_ms = 60000;
};

class CScanLogic {
 public:
  static CScanLogic& Instance();

  CScanLogic();
  ~CScanLogic();
  CScanLogic(const CScanLogic&) = delete;
  CScanLogic& operator=(const CScanLogic&) = delete;

  // Set by the post-scan's Start: the Init bag's scene id and id-9 value, the task's id-1004
  // value and the callback of the events.
  void SetScanSettings(std::uint32_t scene_id, IWEXScanCallback_New* callback, std::uint32_t init_value,
                       std::uint32_t task_option);
  void set_settings(const ScanLogicSettings& settings) { settings_ = settings; }

  // Connects when not connected; *out (when given) gets the provider with one more reference.
  win::HRESULT Connect(IKVSRScanProvider** out);
  // Starts one task for the paths (each followed by "|") under sequence number `sequence`;
  // fails at the first failing step.
  win::HRESULT Scan(const std::vector<std::u16string>& paths, int sequence);
  // Unadvises, uninitialises and releases the provider and the module reference.
  void Disconnect();
  bool connected();
  // Asks the provider to repair each result and waits for all answers (at most
  // settings.repair_wait_ms); repairs run one at a time. True when every answer was success.
  bool RepairResults(const std::vector<IKVSRScanResult*>& results);
  // Connects and calls Repair on each result, the repair state set for `event`; E_FAIL when the
  // provider cannot be had.
  win::HRESULT RunRepair(win::HANDLE event, const std::vector<IKVSRScanResult*>& results);
  // The sink's Invoke: the provider's events 2000, 2100 and 2200. Always 0.
  win::HRESULT OnScanEvent(win::DISPID id, win::DISPPARAMS* params);
  void OnTaskFinished(win::BSTR text, win::ULONG value, IKVSRScanResult* result);

 private:
  class Sink;

  CLock outer_lock_;
  CLock connection_lock_;
  CLock sink_lock_;
  ComModuleSlot module_slot_{nullptr};
  IKVSRScanProvider* provider_ = nullptr;
  std::unique_ptr<Sink> sink_;
  win::DWORD cookie_ = 0;
  std::atomic<std::uint32_t> scene_id_{0};
  std::atomic<IWEXScanCallback_New*> callback_{nullptr};
  std::atomic<std::uint32_t> init_value_{0};
  std::atomic<std::uint32_t> task_option_{0};
  ScanLogicSettings settings_;
  // The repair in progress, if any: its event, its outstanding answers and its failure value.
  std::mutex repair_serial_;
  CLock repair_lock_;
  win::HANDLE repair_event_ = nullptr;
  std::int32_t repair_outstanding_ = 0;
  win::ULONG repair_failure_ = 0;
  bool repair_active_ = false;
};
