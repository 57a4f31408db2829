// CBulwark: the one engine object. It holds all engine state — lifecycle flags, the rule list
// and its bindings, the handler registry, the decision stores, the driver manager and the
// sibling services — and is the sink of every driver client.
//
// Each concern's members are grouped below; the operations of a concern are defined in that
// concern's own source file (lifecycle.cpp, event_sink.cpp, event_decision.cpp,
// handler_registry.cpp, rule_list.cpp, event_objects.cpp, decision_caches.cpp,
// notify_records.cpp, ...).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/custom_rule_lists.h"
#include "engine/decision_caches.h"
#include "engine/decision_observer.h"
#include "engine/delayed_monitor_switch.h"
#include "engine/engine_rule.h"
#include "engine/handler_registry.h"
#include "engine/hips_event.h"
#include "engine/notify_records.h"
#include "engine/reply_memory.h"
#include "engine/user_plugin_mgr.h"
#include "engine/rule_handler.h"
#include "engine/rule_list.h"
#include "engine/scan_services.h"
#include "engine/sibling_interfaces.h"
#include "engine/trust_interface.h"
#include "foundation/sync/lock.h"
#include "foundation/sync/singleton.h"
#include "policy/module_protect.h"
#include "policy/network_policy.h"
#include "policy/nt_query_process_api.h"
#include "policy/process_create_rule.h"
#include "scan/cloud_query.h"
#include "scan/post_scan_mgr.h"
#include "platform/win/types.h"

class CDriverMgr;
class CHipsPolicyConfig;
class HipsPolicy;
class ISpecialPolicyDriverInterface;
class HipsRule;
struct FilePolicyState;
struct MatchContext;
struct MonitorItem;
struct RulePushRecord;

// Timer callback of the heartbeat; the engine's does nothing.
class ITimmerReportCallBack {
 public:
  virtual int OnTimer() = 0;

 protected:
  ~ITimmerReportCallBack() = default;
};

// Engine settings that are not part of the product's configuration: bounds this build adds.
struct EngineSettings {
  // How long Stop waits for decisions still running on driver threads before it frees what
  // they use.
  std::uint32_t drain_timeout_ms = 10000;
};

// The status out-parameter of a driver-manager call for an atomic status word: the call writes a
// local copy (starting from the word's value), which is stored back when the full expression that
// made this temporary ends, i.e. right after the call.
class DriverStatusOut {
 public:
  explicit DriverStatusOut(std::atomic<int>& word) : word_(word), value_(word.load(std::memory_order_relaxed)) {}
  ~DriverStatusOut() { word_.store(value_, std::memory_order_relaxed); }
  DriverStatusOut(const DriverStatusOut&) = delete;
  DriverStatusOut& operator=(const DriverStatusOut&) = delete;
  operator int*() { return &value_; }

 private:
  std::atomic<int>& word_;
  int value_;
};

class CBulwark final : public KVUtils::CSingleton<CBulwark>,
                       public IRKKPNOTIFYCALLBACK,
                       public ITimmerReportCallBack {
 public:
  CBulwark();
  ~CBulwark() override;
  CBulwark(const CBulwark&) = delete;
  CBulwark& operator=(const CBulwark&) = delete;

  // ---- Lifecycle (lifecycle.cpp) ----
  int Init();
  // The bodies of StartBulwark and StopBulwark, on this engine object (the free functions run
  // them on the singleton).
  int Start();
  int Stop();
  int UnInit();
  int ReadSystemFlags();
  void LoadSiblingServices();
  void FreeSiblingServices();
  // Start's open of the kernel-protect device (null handle when it cannot be opened) and
  // Stop's refresh of the installed filter-manager driver file.
  void OpenKernelProtectDevice();
  void RefreshFilterManagerDriverFile();
  // The delayed monitor switch (delayed_monitor_switch.cpp), started by Init on 64-bit Windows
  // or a Windows 8 build: 1 when the delay thread runs; Stop signals and joins it, 1 when there
  // was a delay to stop. The thread procedure takes the engine.
  int StartDelayedMonitorSwitch();
  int StopDelayedMonitorSwitch();
  static unsigned DelayedMonitorThread(void* engine);
  // Every sink operation runs between EnterSinkCall and LeaveSinkCall. EnterSinkCall answers
  // false once Stop has closed the engine to new calls: the caller then returns at once,
  // without deciding and without touching what Stop and UnInit free. Init opens it again.
  bool EnterSinkCall();
  void LeaveSinkCall();
  // Closes the engine to new sink calls and waits, at most settings_.drain_timeout_ms, until
  // none is in flight. 1 when none is left, 0 when the wait timed out.
  int DrainSinkCalls();
  // Test hook: called with the name of every lifecycle step as it runs (null: none).
  using LifecycleObserver = void (*)(void* context, const char* step);
  void SetLifecycleObserver(LifecycleObserver observer, void* context) {
    lifecycle_observer_ = observer;
    lifecycle_observer_context_ = context;
  }
  // Test hook: makes the driver manager that Init creates (null: the machine's own clients).
  using DriverMgrFactory = CDriverMgr* (*)(void* context);
  void SetDriverMgrFactory(DriverMgrFactory factory, void* context) {
    driver_mgr_factory_ = factory;
    driver_mgr_factory_context_ = context;
  }
  // Test hook: the driver-manager calls of Start and Stop go to `calls` instead (a wrapper that
  // forwards to driver_mgr_ and fails the one call a test wants to fail); null: none.
  void SetLifecycleDriverCalls(ISpecialPolicyDriverInterface* calls) { lifecycle_driver_calls_ = calls; }
  ISpecialPolicyDriverInterface* LifecycleDriverCalls();

  // ---- Feature switches (feature_switch_engine.cpp) ----
  // Sets or clears the switch's bit of the first word at once, then forwards {id, on} to the
  // drivers, or keeps it for Start when they are not ready yet (a later value replaces an earlier
  // one). Type 1 on, 2 off: 1 when done; 0 for another type, or when the drivers are ready but
  // the manager is gone or refused.
  int SetFeatureSwitch(std::uint32_t id, std::uint32_t type);
  // Switch 8010. On: starts network monitoring once the engine's events run (before that it is
  // requested for Start and the answer is 0), then the switch state 1. Off: the state 0, and a
  // request made before Start is withdrawn. 1, or 0 when monitoring could not be started.
  int SetNetworkMonitoring(bool on);
  // Start's step: the drivers become ready and every kept switch goes to `drivers`, in ascending
  // id, under the lock that SetFeatureSwitch holds for its ready test, so that none is lost.
  void ReplayPendingSwitches(ISpecialPolicyDriverInterface* drivers);

  // ---- IRKKPNOTIFYCALLBACK (event_sink.cpp) ----
  win::HRESULT OnProcessExit(const std::uint32_t* pid, std::uint32_t unused) override;
  win::HRESULT OnKernelProcessEvent(const RkkspRequest* request, std::uint32_t caller_value,
                                    int* verdict) override;
  win::HRESULT OnKernelRegistryEvent(const RkkspRequest* request, int* verdict) override;
  win::HRESULT OnKernelFileEvent(const RkkspRequest* request, int* verdict) override;
  win::HRESULT OnKernelEventType1(const RkkspRequest* request, int* verdict) override;
  win::HRESULT OnKernelProcessAccessEvent(const RkkspRequest* request, int* verdict) override;
  win::HRESULT OnFilterFileEvent(DriverEventType3* record, int* verdict, const RkkspRequest* side,
                                 void* client_result = nullptr) override;
  win::HRESULT OnFilterRegistryEvent(DriverEventType2* record, int* verdict, const RkkspRequest* side,
                                     void* client_result = nullptr) override;
  win::HRESULT OnFilterProcessEvent(DriverEventType0* record, std::uint32_t caller_value,
                                    int* verdict, const RkkspRequest* side,
                                    void* client_result = nullptr) override;
  win::HRESULT OnCameraProtectionEvent(DriverEventType5* record, int* verdict,
                                       const RkkspRequest* side,
                                       void* client_result = nullptr) override;

  // ---- ITimmerReportCallBack ----
  int OnTimer() override { return 1; }

  // ---- Decision (event_decision.cpp) ----
  // The post pass over the decision's copy of the bound rules (each with its handler slot).
  void RunPostRules(MatchContext* match, const std::vector<BoundRule>& rules, MonitorItem* item,
                    HipsEvent* event, int* verdict);
  // The host's observer of decisions (IHipsRuleEngine::SetDecisionObserver); null: none.
  std::atomic<IDecisionObserver*> decision_observer_{nullptr};

  // ---- Handler registry (handler_registry.cpp) ----
  void RegisterMonitorHandler(const std::u16string& action_id, void* context, HipsRuleHandler handler);
  void UnregisterMonitorHandler(const std::u16string& action_id);
  int InvokeRuleHandler(MonitorItem* item, HipsEvent* event, HipsRule* rule, std::u16string action_id,
                        int* verdict, MatchContext* match);
  // InvokeRuleHandler for a bound rule, whose actionId's registry slot was resolved when it was
  // bound: the same steps without looking the text up under the registry lock. The handler's
  // time goes to `*elapsed_ms` as well when given (the decision reports it to the watchdog).
  int InvokeBoundRuleHandler(const BoundRule& bound, MonitorItem* item, HipsEvent* event, int* verdict,
                             MatchContext* match, std::uint32_t* elapsed_ms = nullptr);
  void RegisterRuleHandlers();

  // ---- Rule list and policy binding (rule_list.cpp) ----
  void ExpandRulePaths(int system, std::vector<MonitorItem> items);
  int ActivatePolicy(HipsPolicy* policy);
  void DeactivatePolicy(const std::u16string& policy_id);
  int EnablePolicyGroup(const std::u16string& group_name);
  void DisablePolicyGroup(const std::u16string& group_name);
  void BindRule(HipsRule* rule);
  void UnbindRule(HipsRule* rule);
  void AddBinding(EngineRule* engine_rule, HipsRule* rule);
  void RemoveBinding(EngineRule* engine_rule, HipsRule* rule);
  // Binding changes between Begin and the matching End (registry lock held) are published
  // together at the last End; outside a batch each AddBinding or RemoveBinding is its own.
  void BeginBindingBatch();
  void EndBindingBatch();
  void PublishPendingBindings();
  void UpdateMonitorSwitch();
  int SetMonitorFlags(std::uint32_t value);
  // Frees the bound-rule copies that binding changes replaced, when the rule lock can be had
  // exclusively at once (no decision can then still read them); otherwise a later call does.
  void ReclaimBindingCopies();

  // ---- Event objects (event_objects.cpp) ----
  int CollectEventObjects(MatchContext* match, HipsEvent* event, const EngineRule* engine_rule);

  // ---- Decision caches and event records (decision_caches.cpp) ----
  int FindUserBehaviour(MonitorItem* item, HipsEvent* event, HipsRule* rule, int* answer);
  void AddUserBehaviour(MonitorItem* item, HipsEvent* event, HipsRule* rule, int answer);
  int FindRecentDecision(const RecentDecision& entry);
  int AddRecentDecision(const std::u16string& group_name, HipsEvent* event, int verdict);
  int CountLimitedEvent();
  int ShouldRememberReply(std::int32_t monitor_item_id);
  static int FindFileInCommandLine(const std::u16string& command_line, std::u16string* out);
  static void AddEventRecord(const std::u16string& subject, const std::u16string& target,
                             const std::u16string& value_name, const std::u16string& value_data);

  // ---- Notify records (notify_records.cpp) ----
  int FindNotifyRecord(int* verdict, const std::u16string& group_name, MatchContext* match);
  void AddNotifyRecord(const std::u16string& group_name, int verdict, MatchContext* match);
  void ClearNotifyRecords();

  // ---- Rule push to the drivers (rule_push.cpp) ----
  // One rule packet of class `type` (0 to 3) through the driver manager: 1 when it was sent and
  // accepted with status 0.
  int PackRuleGroup(std::int32_t type, const std::vector<RulePushRecord>& records);
  // The configuration's privilege blob and file monitor items: 1 when the blob and every item
  // were accepted. PushFilePolicy does it for a given file policy.
  int PushFilePolicyToDriver();
  int PushFilePolicy(const FilePolicyState& policy);

  // ---- Module-load protection (module_protect_load.cpp) ----
  // Reads the `library` rules of a "hips-dll-sec" text, tells the driver manager each watched
  // module and publishes them behind the rules in force: 1, or 0 when the text is not such a
  // document (the rules in force stay, the drivers hear nothing).
  int LoadModuleProtect(const char16_t* text);

  // ---- Process-creation rules (process_create_rules.cpp) ----
  // Decides a process start by the process-creation rules, on the event's object records (the
  // started process in slot 0, the starting one in slot 1). 1 decided (verdict written); 0 when
  // a prompt or a cloud query is prepared in `match`, or the matching rule's action is unknown.
  // Both texts must be non-null; they are not otherwise read.
  int MatchProcessCreateRules(const char16_t* subject_path, const char16_t* target_path, int* verdict,
                              MatchContext* match);

  // ==== Members ====

  // Lifecycle flags (0 at construction).
  std::int32_t initialised_ = 0;
  // Read by handlers on the deciding threads while Start and Stop write it.
  std::atomic<std::int32_t> driver_ready_{0};
  std::int32_t events_started_ = 0;
  std::int32_t filter_manager_install_result_ = 0;
  // System facts, written by ReadSystemFlags.
  std::int32_t is_64bit_system_ = 0;
  std::int32_t is_windows8_ = 0;

  // Delayed monitor switch.
  DelayedMonitorSwitchState delayed_switch_;

  // Network monitoring; the network lock also guards events_started_. The network rule
  // handlers read the started flag on deciding threads without that lock: atomic.
  std::atomic<std::int32_t> network_started_{0};
  std::int32_t network_requested_early_ = 0;
  std::int32_t network_switch_state_ = 0;
  CLock network_lock_;

  // Rules. The rule list alone is guarded by the reader/writer rule lock; the active-policy
  // list, the bound-rule map, the handler registry and the user-behaviour list by the registry
  // lock (taken before the rule lock when both are needed; a decision never holds both).
  RuleList rule_list_;
  std::shared_mutex rule_lock_;
  std::list<HipsPolicy*> active_policies_;
  BindingMap bound_rules_;
  PendingBindings pending_bindings_;  // under the registry lock
  int binding_batch_depth_ = 0;       // under the registry lock
  HandlerRegistry handlers_;
  RuleListSettings rule_list_settings_;
  HipsRule* remembered_reply_rule_ = nullptr;
  std::int32_t firewall_group_enabled_ = 0;
  std::int32_t monitoring_ = 0;
  std::uint32_t monitor_flags_[3] = {};
  CustomRuleLists custom_rules_;
  NetworkPolicyLists network_policy_;
  ProcessCreateRuleList process_create_rules_;
  ModuleProtectRules module_protect_;
  std::atomic<std::int32_t> autorun_monitoring_{0};  // written by switch 9916, read by deciding threads
  CLock registry_lock_;

  // Event bookkeeping.
  std::list<UserBehaviour> user_behaviours_;  // registry lock
  std::list<RecentDecision> recent_decisions_;
  CLock recent_lock_;
  HitCounterMap hit_counters_;  // entries and clearing under hit_lock_; counts atomic
  CLock hit_lock_;
  // Registry, process, file, kernel kind-1, process-access/camera events, cloud-query quota.
  std::atomic<std::uint32_t> event_counters_[6] = {};
  std::list<NotifyRecord> notify_records_;
  CLock notify_lock_;  // lives as long as the engine; UnInit only clears the records
  std::set<std::u16string> ignore_list_;      // upper-case paths
  std::set<std::u16string> parent_processes_;  // upper-case paths
  std::u16string prompt_exempt_path_;
  std::u16string wmi_provider_host_path_;

  // Drivers.
  CDriverMgr* driver_mgr_ = nullptr;
  // Guards the driver manager's life: Init and Stop hold it exclusively while they create and
  // delete the manager, callers outside the event road (the control interface, the rule
  // handlers) hold it shared for as long as they use it, through DriverMgrHold.
  std::shared_mutex driver_mgr_guard_;
  // The drivers' last status word. The control interface, the rule handlers and Stop report into
  // it from different threads, so it is atomic; each call reports through a DriverStatusOut.
  std::atomic<int> driver_status_{0};
  win::HANDLE kernel_device_ = nullptr;
  // The switches kept until the drivers are ready, and the lock over them and Start's setting of
  // driver_ready_ (taken after driver_mgr_guard_ when both are held).
  std::map<std::uint32_t, int> pending_switches_;
  CLock switch_lock_;
  std::atomic<std::int32_t> duza_failed_{0};

  // Sibling services.
  win::HMODULE ostler_ = nullptr;
  ILogDataBase* log_db_ = nullptr;
  IHipsUserChoosePolicy* user_choices_ = nullptr;
  TrustInterfaceHolder trust_;

  // Owned components.
  CCloudQueryContext cloud_query_;
  // The extension host; it also keeps the reply streak of the tray prompts.
  CUserPluginMgr plugins_;
  CHipsReplyMemory reply_memory_;
  CPostScanMgr post_scan_;
  // What the post-scan's items use of the engine.
  EngineScanServices scan_services_{this};
  NtQueryProcessApi nt_query_;

  // Decisions in flight on driver threads, so that Stop can wait for them before it frees
  // what they use.
  std::atomic<std::int32_t> decisions_in_flight_{0};
  std::atomic<std::int32_t> sink_closed_{0};
  EngineSettings settings_;
  LifecycleObserver lifecycle_observer_ = nullptr;
  void* lifecycle_observer_context_ = nullptr;
  DriverMgrFactory driver_mgr_factory_ = nullptr;
  void* driver_mgr_factory_context_ = nullptr;
  ISpecialPolicyDriverInterface* lifecycle_driver_calls_ = nullptr;
};

// The engine's driver manager for as long as the hold lives; null before Init created it and
// after Stop deleted it. Not to be nested on one thread.
class DriverMgrHold {
 public:
  explicit DriverMgrHold(CBulwark* engine) : lock_(engine->driver_mgr_guard_), mgr_(engine->driver_mgr_) {}
  // Without waiting: no manager while Stop holds the guard (a rule handler on a thread that
  // Stop's Uninit joins must not wait for Stop).
  DriverMgrHold(CBulwark* engine, std::try_to_lock_t)
      : lock_(engine->driver_mgr_guard_, std::try_to_lock), mgr_(lock_.owns_lock() ? engine->driver_mgr_ : nullptr) {}
  CDriverMgr* get() const { return mgr_; }
  CDriverMgr* operator->() const { return mgr_; }
  explicit operator bool() const { return mgr_ != nullptr; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  CDriverMgr* mgr_;
};

// The counters of event_counters_.
enum EventCounter : int {
  kCounterRegistry = 0,
  kCounterProcess = 1,
  kCounterFile = 2,
  kCounterKernelKind1 = 3,
  kCounterProcessAccess = 4,
  kCounterQuota = 5,
};

// Entry points of the engine lifecycle (lifecycle.cpp), on the singleton engine.
int StartBulwark();
int StopBulwark();
namespace KVConfigFile {
class IKVCommonConfig;
}
// The common-configuration object that Init fetched (null before Init and after Stop).
KVConfigFile::IKVCommonConfig* EngineCommonConfig();
// The host table that ZpLoad received; handed to every extension library (user_plugin_mgr.cpp).
void* EngineHostTable();
void SetEngineHostTable(void* host_table);
// The whole decision of one event (event_decision.cpp). Always 0.
int DecideEvent(HipsEvent* event, const char16_t* subject_path, CBulwark* engine, int event_class,
                std::uint32_t access_mask, const char16_t* second_path, const char16_t* third_path,
                int* verdict, const RkkspRequest* request);
// Applies the loaded main policy to the engine (apply_policy.cpp): 1, or 0 when it could not
// be loaded.
int ApplyPolicy(CBulwark* engine);
// The same with the configuration `config` in place of the engine's singleton, which must
// outlive the engine's use of its policies (the fuzz target loads each input into a fresh one).
int ApplyPolicy(CBulwark* engine, CHipsPolicyConfig* config);
