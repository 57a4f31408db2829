#include "engine/rule_engine.h"

#include <new>
#include <string>
#include <vector>

#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "engine/feature_switch_table.h"
#include "engine/feature_switches.h"
#include "foundation/sync/com_unknown.h"
#include "drivers/cpm_device_change.h"
#include "policy/hips_policy_config.h"
#include "scan/asyn_report_mgr.h"

namespace {

// The host-only operations. Like the rule engine facade it holds only its reference count.
class HostControlImplement final : public TCOMIUnknown<IHostControl> {
 public:
  win::HRESULT SetDecisionObserver(IDecisionObserver* observer) override {
    // The release store lets a thread that loads the pointer with acquire see the observer fully
    // built.
    CBulwark::Instance()->decision_observer_.store(observer, std::memory_order_release);
    return win::S_OK;
  }

  win::HRESULT GetPolicyLoadStatus(std::int32_t* status, const char** name) override {
    if (!status || !name) return win::E_POINTER;
    // Read once, so that the code and the name describe the same load even if another finishes in
    // between.
    const PolicyLoadStatus loaded = CHipsPolicyConfig::Instance()->load_status();
    *status = static_cast<std::int32_t>(loaded);
    *name = PolicyLoadStatusName(loaded);
    return win::S_OK;
  }

  win::HRESULT ApplyFeatureSwitch(std::uint32_t id, std::uint32_t type, std::int32_t* result) override {
    if (!result) return win::E_POINTER;
    const FeatureSwitchRow* row = FindFeatureSwitch(id);
    if (!row) return win::E_INVALIDARG;
    *result = row->handler(row->parameter, type);
    return win::S_OK;
  }

  win::HRESULT SetFeatureWordBits(std::uint32_t word, std::uint32_t bits, std::int32_t on) override {
    // The first word belongs to the switch table's bit table.
    if (word != 1 && word != 2) return win::E_INVALIDARG;
    ::SetFeatureWordBits(static_cast<int>(word), bits, on != 0);
    return win::S_OK;
  }

  win::HRESULT StartCloudClients(const CloudManagerSettings* settings) override {
    if (!settings) return win::E_POINTER;
    return CBulwark::Instance()->cloud_query_.StartClients(*settings) ? win::S_OK : win::E_FAIL;
  }

  win::HRESULT SetReportObserver(IReportObserver* observer) override {
    if (observer == nullptr) {
      CAsynReportMgr::Instance()->SetObserver(nullptr);
      return win::S_OK;
    }
    CAsynReportMgr::Instance()->SetObserver(
        [observer](const AsynReportItem& item, const std::vector<ModuleRecord>& modules) {
          std::vector<ReportModuleNote> module_notes;
          module_notes.reserve(modules.size());
          for (const ModuleRecord& m : modules) module_notes.push_back({m.path.c_str(), m.digest.c_str(), m.size});
          ReportNote note;
          note.kind = item.kind;
          note.process_key = item.process_key;
          note.item_id = item.item_id;
          note.subject_path = item.subject_path.c_str();
          note.target = item.target.c_str();
          note.module_count = module_notes.size();
          note.modules = module_notes.data();
          observer->OnReport(note);
        });
    return win::S_OK;
  }
};

// A facade that holds only its reference count: every operation goes to the engine singleton
// or to the engine's driver manager, so objects stay valid across Stop and a later Init.
class HipsRuleEngineImplement final : public TCOMIUnknown<IHipsRuleEngine> {
 public:
  win::HRESULT Reserved2(std::uint32_t) override { return 0; }
  win::HRESULT Reserved3(std::uint32_t) override { return 0; }

  // The driver operations hold the manager through the engine's guard, so that a Stop running
  // on another thread cannot delete it under them.
  win::HRESULT QueryDriverState(std::uint32_t* out) override {
    CBulwark* engine = CBulwark::Instance();
    DriverMgrHold mgr(engine);
    if (!mgr) return win::E_FAIL;
    return mgr->QueryDriverState(out, DriverStatusOut(engine->driver_status_));
  }

  win::HRESULT SetDriverState(std::uint32_t value) override {
    CBulwark* engine = CBulwark::Instance();
    DriverMgrHold mgr(engine);
    if (!mgr) return win::E_FAIL;
    return mgr->SetDriverState(value, DriverStatusOut(engine->driver_status_));
  }

  win::HRESULT ActivatePolicy(HipsPolicy* policy) override {
    // A null policy is one that cannot be activated (the engine refuses it): E_FAIL.
    return CBulwark::Instance()->ActivatePolicy(policy) ? win::S_OK : win::E_FAIL;
  }

  win::HRESULT DeactivatePolicy(const char16_t* policy_id) override {
    // The engine takes the id as a std::u16string, which must not be built from a null pointer. An
    // id that is not active still gives S_OK, because the engine returns without reporting it.
    if (!policy_id) return win::E_POINTER;
    CBulwark::Instance()->DeactivatePolicy(policy_id);
    return win::S_OK;
  }

  win::HRESULT EnablePolicyGroup(const char16_t* group_name) override {
    if (!group_name) return win::E_POINTER;
    // The engine answers 0 here even if some policies of the group were already active and so
    // refused.
    return CBulwark::Instance()->EnablePolicyGroup(group_name);
  }

  win::HRESULT DisablePolicyGroup(const char16_t* group_name) override {
    if (!group_name) return win::E_POINTER;
    CBulwark::Instance()->DisablePolicyGroup(group_name);
    return win::S_OK;
  }

  win::HRESULT SetMonitorSwitch(std::uint32_t selector, std::uint32_t value) override {
    // The selectors name the flags in the order 0, 2, 1 of the engine's array.
    static constexpr int kFlagOfSelector[3] = {0, 2, 1};
    if (selector > 2) return win::E_FAIL;
    CBulwark* engine = CBulwark::Instance();
    // The flag is the requested state: it is kept even when there is no manager to tell.
    engine->monitor_flags_[kFlagOfSelector[selector]] = value;
    DriverMgrHold mgr(engine);
    if (!mgr) return win::E_FAIL;
    return mgr->SetMonitorFlags(engine->monitor_flags_, DriverStatusOut(engine->driver_status_));
  }

  win::HRESULT RegisterHandler(const char16_t* action_id, void* context,
                               HipsRuleHandler handler) override {
    if (!action_id) return win::E_POINTER;
    CBulwark::Instance()->RegisterMonitorHandler(action_id, context, handler);
    return win::S_OK;
  }

  win::HRESULT UnregisterHandler(const char16_t* action_id) override {
    if (!action_id) return win::E_POINTER;
    CBulwark::Instance()->UnregisterMonitorHandler(action_id);
    return win::S_OK;
  }

  win::HRESULT ReloadUserChoices() override {
    IHipsUserChoosePolicy* store = CBulwark::Instance()->user_choices_;
    // Having no store is not an error: there is nothing to reload, so the answer is 0.
    return store ? store->Reload() : 0;
  }

  // The raw status word, not a success code for this call: a stored 9 comes back as 9.
  win::HRESULT GetDriverStatus() override { return CBulwark::Instance()->driver_status_; }

  win::HRESULT NotifyCameraDeviceChange() override {
    CallCpmDeviceChange();
    return 0;
  }

  win::HRESULT QueryHostControl(IHostControl** out) override {
    if (!out) return win::E_POINTER;
    auto* object = new (std::nothrow) HostControlImplement();
    if (!object) return win::E_OUTOFMEMORY;
    *out = object;
    return win::S_OK;
  }
};

}  // namespace

win::HRESULT CreateRuleEngine(std::uint32_t /*unused*/, IHipsRuleEngine** out) {
  if (!out) return win::E_POINTER;
  // With std::nothrow a failed allocation yields null instead of an exception, so it can be
  // reported as E_OUTOFMEMORY; *out is then left untouched.
  auto* object = new (std::nothrow) HipsRuleEngineImplement();
  if (!object) return win::E_OUTOFMEMORY;
  *out = object;
  return win::S_OK;
}
