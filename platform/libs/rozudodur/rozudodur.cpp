/*
 * Plays the file-monitor proxy library on a simulated machine: Register gives the module loader
 * one export, which hands out proxy objects, and a switch that a proxy accepts lands in one
 * process-wide state. The export, Connect and SetMonitorState record the call before they read the
 * shared settings, so a refused call still shows in the record. Settings are copied out under a
 * mutex, while the state and the live count are atomics. All three outlive proxies and machines,
 * so tests sharing a process need Reset between them.
 */
#include "platform/libs/rozudodur/rozudodur.h"

#include <atomic>
#include <mutex>
#include <string>

#include "engine/file_mon_proxy.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/stand_in_calls.h"

namespace rozudodur {
namespace {

constexpr char kLibrary[] = "ROZUDodur.dll";

std::mutex g_mu;
Settings g_settings;
std::atomic<std::uint32_t> g_state{0};
std::atomic<int> g_live{0};

// Returns a copy, so the lock is held only while copying and SetSettings may run while a caller
// still uses its values.
Settings CurrentSettings() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_settings;
}

std::string Args(std::uint32_t a, std::uint32_t b) { return std::to_string(a) + " " + std::to_string(b); }

// The proxy object: the library's own interface and the file-monitor control.
class FileMonProxy final : public IROZUDodur, public IFileMonControl {
 public:
  // Counting here and in the destructor ties LiveProxies to the object's real lifetime; the static
  // BareProxy is not counted.
  FileMonProxy() { g_live.fetch_add(1); }
  ~FileMonProxy() { g_live.fetch_sub(1); }

  win::HRESULT Connect(std::uint32_t flags, std::uint32_t reserved) override {
    win::RecordStandInCall(kLibrary, "Connect", Args(flags, reserved));
    return CurrentSettings().connect_fails ? win::E_FAIL : win::S_OK;
  }
  std::uint32_t Release() override {
    win::RecordStandInCall(kLibrary, "Release");
    // There is no reference count: the first Release ends the object, so the call is recorded
    // before this and no member may be touched after it.
    delete this;
    return 0;
  }
  win::HRESULT SetMonitorState(std::uint32_t state, std::uint32_t reserved) override {
    win::RecordStandInCall(kLibrary, "SetMonitorState", Args(state, reserved));
    // A refused switch returns before the store, so the last accepted state stays: after 1 (on), a
    // call with 3 fails and MonitorState still answers 1.
    if (CurrentSettings().switch_fails || (state != kFileMonitorOn && state != kFileMonitorOff)) return win::E_FAIL;
    g_state.store(state);
    return win::S_OK;
  }

  // IROZUDodur slot 0 and the control's slots the engine does not use.
  win::HRESULT Reserved0() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved1() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved4() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved5() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved6() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved7() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved8() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved9() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved10() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved11() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved12() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved13() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved14() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved15() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved16() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved17() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved18() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved19() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved20() override { return win::E_NOTIMPL; }
};

// The object of a library that offers no file-monitor control: one static instance, as nothing
// can release it.
class BareProxy final : public IROZUDodur {
 public:
  win::HRESULT Reserved0() override { return win::E_NOTIMPL; }
};
BareProxy g_bare;

win::HRESULT DllGetFileMonProxy(const win::GUID*, IROZUDodur** proxy) {
  win::RecordStandInCall(kLibrary, "DllGetFileMonProxy");
  if (proxy == nullptr) return win::E_POINTER;
  // One snapshot serves both checks below, so a SetSettings in between cannot mix old and new
  // values.
  const Settings s = CurrentSettings();
  if (s.refuse_proxy) {
    *proxy = nullptr;
    return win::E_FAIL;
  }
  *proxy = s.without_control ? static_cast<IROZUDodur*>(&g_bare) : new FileMonProxy;
  return win::S_OK;
}

}  // namespace

void Register(win::Machine& machine) {
  machine.modules().Register(u"ROZUDodur.dll", {{"DllGetFileMonProxy", win::ExportOf(&DllGetFileMonProxy)}});
}

void SetSettings(const Settings& settings) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_settings = settings;
}

std::uint32_t MonitorState() { return g_state.load(); }
int LiveProxies() { return g_live.load(); }

// The live count is left alone, since proxies still held lower it when they are released.
void Reset() {
  SetSettings(Settings{});
  g_state.store(0);
}

}  // namespace rozudodur
