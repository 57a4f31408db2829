// Test doubles of the engine's lifecycle tests: a driver client that writes every call into a
// shared call log, and a driver-call wrapper that fails the one manager call a test names.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "drivers/driver_interface.h"
#include "drivers/driver_mgr.h"
#include "engine/bulwark.h"
#include "foundation/sync/com_unknown.h"

namespace lifecycle_test {

using CallLog = std::vector<std::string>;

// Every call the engine's lifecycle makes is logged as "client:<operation>"; the others
// answer S_OK and touch nothing, as a client that does not implement them.
class FakeDriverClient final : public TCOMIUnknown<IDriverInterface> {
 public:
  // The log pointer is kept as given and Note writes through it without a null check, so it must
  // be non-null and outlive this client. Fakes that get the same log append to one sequence, which
  // lets a test check the order of calls across them.
  explicit FakeDriverClient(CallLog* log) : log_(log) {}

  // Status that StartEvents writes (with E_FAIL) when non-zero.
  int start_events_status = 0;
  std::uint32_t last_flags[3] = {1, 1, 1};
  std::vector<std::vector<std::uint8_t>> white_lists;  // the packets AddWhiteList received
  // Runs inside Uninit (as a library joining its threads there).
  std::function<void()> on_uninit;

  win::HRESULT Init(std::uint32_t) override { return Note("Init"); }
  win::HRESULT Uninit(std::uint32_t) override {
    if (on_uninit) on_uninit();
    return Note("Uninit");
  }
  win::HRESULT LoadDriver(int*) override { return Note("LoadDriver"); }
  win::HRESULT UnloadDriver(int*) override { return Note("UnloadDriver"); }
  int IsAvailable() override { return available_; }
  win::HRESULT SetEventSink(IRKKPNOTIFYCALLBACK* sink, int*) override {
    sink_ = sink;
    return Note("SetEventSink");
  }
  win::HRESULT StartEvents(int* status) override {
    Note("StartEvents");
    if (start_events_status == 0) return win::S_OK;
    if (status) *status = start_events_status;
    return win::E_FAIL;
  }
  win::HRESULT StopEvents(int*) override { return Note("StopEvents"); }
  win::HRESULT SetMonitorFlags(const std::uint32_t flags[3], int*) override {
    for (int i = 0; i < 3; ++i) last_flags[i] = flags[i];
    return Note("SetMonitorFlags");
  }
  win::HRESULT SendRoutedDword(std::uint32_t, DriverCallRecord*, int*) override { return 0; }
  win::HRESULT AddRulePath(const char16_t*, DriverCallRecord*, int*) override { return 0; }
  win::HRESULT SendDword80B(std::uint32_t, int*) override { return 0; }
  win::HRESULT SendPath805(const char16_t*, int*) override { return 0; }
  win::HRESULT AddSubjectOnlyRulePath(const char16_t*, int*) override { return 0; }
  win::HRESULT SendRoutedPath811(const char16_t*, DriverCallRecord*, int*) override { return 0; }
  win::HRESULT SendPath812(const char16_t*, int*) override { return 0; }
  win::HRESULT SendPath813(const char16_t*, int*) override { return 0; }
  win::HRESULT SendPath814(const char16_t*, int*) override { return 0; }
  win::HRESULT AddRegistryRule(const char16_t*, const char16_t*, const std::uint32_t[2],
                               DriverCallRecord*, int*) override {
    return 0;
  }
  win::HRESULT SendPathPair816(const char16_t*, const char16_t*, int*) override { return 0; }
  win::HRESULT SetDriverState(std::uint32_t, int*) override { return Note("SetDriverState"); }
  win::HRESULT QueryDriverState(std::uint32_t* out, int*) override {
    if (out) *out = 7;
    return Note("QueryDriverState");
  }
  win::HRESULT AddProcessEntry(const std::uint8_t[8], int*) override { return 0; }
  win::HRESULT SetFilePrivilegeTable(const void*, std::uint32_t, int*) override { return 0; }
  win::HRESULT AddFileMonitorItem(const std::uint8_t[530], int*) override { return 0; }
  win::HRESULT ReadDriverData(std::uint32_t, void*, int*) override { return 0; }
  void SetAvailable(int flag) override { available_ = flag; }
  win::HRESULT SendBlock839(const void*, std::uint32_t, int*) override { return 0; }
  win::HRESULT SendTriple840(const std::uint32_t[3], int*) override { return 0; }
  win::HRESULT AddMonitorRules(std::uint32_t, const void*, std::uint32_t, int*) override {
    return 0;
  }
  win::HRESULT AddWhiteList(const void* buffer, std::uint32_t size, int*) override {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    {
      std::lock_guard<std::mutex> hold(log_mutex_);
      white_lists.emplace_back(bytes, bytes + size);
    }
    return Note("AddWhiteList");
  }
  win::HRESULT RemoveWhiteListByPid(std::uint32_t, std::uint32_t) override { return 0; }
  win::HRESULT SetFeatureSwitch(std::uint32_t id, int on) override {
    return Note("SetFeatureSwitch " + std::to_string(id) + " " + std::to_string(on));
  }
  win::HRESULT SetModuleProtect(const void* record, std::uint32_t size, std::uint32_t kind) override {
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    module_records.emplace_back(bytes, bytes + size);
    return Note("SetModuleProtect " + std::to_string(size) + " " + std::to_string(kind));
  }

  IRKKPNOTIFYCALLBACK* sink() const { return sink_; }
  // The module-watch records received, whole.
  std::vector<std::vector<std::uint8_t>> module_records;

 private:
  win::HRESULT Note(const std::string& call) {
    // Control calls may come from a thread of the test's own while Stop runs.
    std::lock_guard<std::mutex> hold(log_mutex_);
    log_->push_back("client:" + call);
    return win::S_OK;
  }

  CallLog* log_;
  std::mutex log_mutex_;
  int available_ = 1;
  IRKKPNOTIFYCALLBACK* sink_ = nullptr;
};

// Forwards the lifecycle's driver-manager calls to the engine's manager, except the one named
// in `fail`, which answers E_FAIL without reaching it.
class FailingDriverCalls final : public ISpecialPolicyDriverInterface {
 public:
  // `fail` has an effect for Init, Uninit, LoadDrivers, SetEventSink and StartEvents. Another
  // string, or an empty one, makes no call fail. The engine is borrowed and must outlive this
  // wrapper.
  FailingDriverCalls(CBulwark* engine, std::string fail) : engine_(engine), fail_(std::move(fail)) {}

  int IsKnownDriverKind(int kind) override { return mgr()->IsKnownDriverKind(kind); }
  // Methods that answer E_NOTIMPL neither reach the manager nor write their output arguments. If a
  // lifecycle path starts to use one, it has to be forwarded here first.
  win::HRESULT SendBlock839(const void*, std::uint32_t, int*) override { return win::E_NOTIMPL; }
  win::HRESULT SendTriple840(const std::uint32_t[3], int*) override { return win::E_NOTIMPL; }
  // On a match the manager is not called at all, so it keeps the state it had before this step,
  // and the test sees how the engine handles a step that did not happen.
  win::HRESULT Init(std::uint32_t r) override { return Failing("Init") ? win::E_FAIL : mgr()->Init(r); }
  win::HRESULT Uninit(std::uint32_t r) override {
    return Failing("Uninit") ? win::E_FAIL : mgr()->Uninit(r);
  }
  // The failing branch leaves *s unwritten, so a caller sees E_FAIL with whatever status it had
  // stored there before.
  win::HRESULT LoadDrivers(int* s) override {
    return Failing("LoadDrivers") ? win::E_FAIL : mgr()->LoadDrivers(s);
  }
  // Forwarded without asking Failing: naming "UnloadDrivers" changes nothing. StopEvents,
  // SetMonitorFlags and SetFeatureSwitch behave the same way.
  win::HRESULT UnloadDrivers(int* s) override { return mgr()->UnloadDrivers(s); }
  win::HRESULT SetEventSink(IRKKPNOTIFYCALLBACK* sink, int* s) override {
    return Failing("SetEventSink") ? win::E_FAIL : mgr()->SetEventSink(sink, s);
  }
  win::HRESULT StartEvents(int* s) override {
    return Failing("StartEvents") ? win::E_FAIL : mgr()->StartEvents(s);
  }
  win::HRESULT StopEvents(int* s) override { return mgr()->StopEvents(s); }
  win::HRESULT SetMonitorFlags(const std::uint32_t f[3], int* s) override {
    return mgr()->SetMonitorFlags(f, s);
  }
  win::HRESULT SendRoutedDword(std::uint32_t, DriverCallRecord*, int*) override { return win::E_NOTIMPL; }
  win::HRESULT AddRulePath(const char16_t*, DriverCallRecord*, int*) override { return win::E_NOTIMPL; }
  win::HRESULT SendDword80B(std::uint32_t, int*) override { return win::E_NOTIMPL; }
  win::HRESULT SendPath805(const char16_t*, int*) override { return win::E_NOTIMPL; }
  win::HRESULT AddSubjectOnlyRulePath(const char16_t*, int*) override { return win::E_NOTIMPL; }
  win::HRESULT SendRoutedPath811(const char16_t*, DriverCallRecord*, int*) override {
    return win::E_NOTIMPL;
  }
  win::HRESULT SendPath812(const char16_t*, int*) override { return win::E_NOTIMPL; }
  win::HRESULT SendPath813(const char16_t*, int*) override { return win::E_NOTIMPL; }
  win::HRESULT SendPath814(const char16_t*, int*) override { return win::E_NOTIMPL; }
  win::HRESULT AddRegistryRule(const char16_t*, const char16_t*, const std::uint32_t[2],
                               DriverCallRecord*, int*) override {
    return win::E_NOTIMPL;
  }
  win::HRESULT SendPathPair816(const char16_t*, const char16_t*, int*) override { return win::E_NOTIMPL; }
  win::HRESULT SetDriverState(std::uint32_t, int*) override { return win::E_NOTIMPL; }
  win::HRESULT QueryDriverState(std::uint32_t*, int*) override { return win::E_NOTIMPL; }
  win::HRESULT KernelRegistryPathToUser(char16_t*) override { return win::E_NOTIMPL; }
  win::HRESULT SplitRegistryRoot(const char16_t*, std::uint32_t*, const char16_t**) override {
    return win::E_NOTIMPL;
  }
  win::HRESULT AddProcessEntry(const std::uint8_t[8], int*) override { return win::E_NOTIMPL; }
  win::HRESULT SetFilePrivilegeTable(const void*, std::uint32_t, int*) override { return win::E_NOTIMPL; }
  win::HRESULT AddFileMonitorItem(const std::uint8_t[530], int*) override { return win::E_NOTIMPL; }
  win::HRESULT ReadDriverData(std::uint32_t, void*, int*) override { return win::E_NOTIMPL; }
  win::HRESULT AddMonitorRules(std::uint32_t, const void*, std::uint32_t, int*) override {
    return win::E_NOTIMPL;
  }
  win::HRESULT AddWhiteList(const void*, std::uint32_t, int*) override { return win::E_NOTIMPL; }
  win::HRESULT RemoveWhiteListByPid(std::uint32_t, std::uint32_t) override { return win::E_NOTIMPL; }
  win::HRESULT SetFeatureSwitch(std::uint32_t id, int on) override {
    return mgr()->SetFeatureSwitch(id, on);
  }
  win::HRESULT SetModuleProtect(const void*, std::uint32_t, std::uint32_t) override {
    return win::E_NOTIMPL;
  }

 private:
  // Compares the whole name with case, so "Init" does not also fail Uninit.
  bool Failing(const char* call) const { return fail_ == call; }
  // Read from the engine at each call instead of being stored, so the wrapper may be built before
  // the manager exists and follows a replaced one. It must be non-null whenever a call is
  // forwarded; a call that is made to fail does not touch it.
  CDriverMgr* mgr() const { return engine_->driver_mgr_; }

  CBulwark* engine_;
  std::string fail_;
};

}  // namespace lifecycle_test
