#include "platform/libs/wexeng/wexeng.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/libs/com_server/class_factory.h"
#include "platform/libs/com_server/counted.h"
#include "platform/libs/com_server/event_connection.h"
#include "platform/libs/com_server/param_bag.h"
#include "platform/libs/com_server/test_file.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/path_text.h"
#include "scan/wex_engine_interfaces.h"

namespace wexeng {
namespace {

constexpr win::DISPID kThreatEvent = 100;
// Bytes read of each file: one past the largest test file, so a longer file is told apart.
constexpr std::size_t kReadLimit = 129;
// A held Scan gives up after this long, so a test that forgets to release cannot hang.
constexpr auto kHoldLimit = std::chrono::seconds(60);

struct State {
  std::mutex mu;
  std::condition_variable released_cv;
  bool released = false;
  Faults faults;
  int creates = 0;
  int inits = 0;
  std::vector<std::string> calls;
  std::vector<Bag> init_bags;
  std::vector<Bag> scan_bags;
  std::vector<ScanResult> results;
};

State& S() {
  static State state;
  return state;
}

std::atomic<int> g_live{0};
std::atomic<int> g_events{0};

void Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().calls.push_back(call);
}

Faults CurrentFaults() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().faults;
}

Bag ReadBag(ICommonParam* params) { return com_server::ReadParamBag(params); }

win::ULONG UI4Of(ICommonParam* params, win::ULONG id) {
  win::VARIANT v;
  win::VariantInit(&v);
  win::ULONG out = 0;
  if (params != nullptr && win::SUCCEEDED(params->GetParam(id, &v)) && (v.vt == win::VT_UI4 || v.vt == win::VT_I4)) {
    out = v.ulVal;
  }
  win::VariantClear(&v);
  return out;
}

std::vector<std::u16string> SplitPaths(const std::u16string& text) {
  std::vector<std::u16string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find(u'|', start);
    std::u16string part = text.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start);
    if (!part.empty()) out.push_back(std::move(part));
    if (bar == std::u16string::npos) return out;
    start = bar + 1;
  }
}

class Engine final : public com_server::Counted<IWEXEngine, g_live>, public win::IConnectionPointContainer {
 public:
  Engine() : events_point_(static_cast<IWEXEngine*>(this), IID_IWEXEngineEvent) {
    events_point_.set_recorder([](const char* call) { Record(call); });
  }
  ~Engine() override { thread_.Stop(); }

  win::HRESULT QueryInterface(win::REFIID iid, void** out) override {
    if (out == nullptr) return win::E_POINTER;
    if (iid == win::IID_IUnknown || iid == win::IID_IDispatch || iid == IID_IWEXEngine) {
      *out = static_cast<IWEXEngine*>(this);
    } else if (iid == win::IID_IConnectionPointContainer) {
      *out = static_cast<win::IConnectionPointContainer*>(this);
    } else {
      *out = nullptr;
      return win::E_NOINTERFACE;
    }
    AddRef();
    return win::S_OK;
  }
  win::ULONG AddRef() override { return Counted::AddRef(); }
  win::ULONG Release() override { return Counted::Release(); }
  win::HRESULT GetTypeInfoCount(win::UINT* count) override {
    if (count != nullptr) *count = 0;
    return win::S_OK;
  }
  win::HRESULT GetTypeInfo(win::UINT, win::LCID, void**) override { return win::E_NOTIMPL; }
  win::HRESULT GetIDsOfNames(win::REFIID, win::LPWSTR*, win::UINT, win::LCID, win::DISPID*) override {
    return win::E_NOTIMPL;
  }
  win::HRESULT Invoke(win::DISPID, win::REFIID, win::LCID, win::WORD, win::DISPPARAMS*, win::VARIANT*, void*,
                      win::UINT*) override {
    return win::DISP_E_MEMBERNOTFOUND;
  }

  win::HRESULT Init(ICommonParam* bag) override {
    Bag read = ReadBag(bag);
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      S().calls.push_back("Init");
      S().init_bags.push_back(read);
      n = ++S().inits;
      if (S().faults.fail_init_at == n) return win::E_FAIL;
      events_point_.set_refuse_advise(S().faults.refuse_advise);
    }
    scene_id_ = UI4Of(bag, kParamSceneId);
    kind_ = UI4Of(bag, kParamKind);
    thread_.Start();
    return win::S_OK;
  }

  win::HRESULT UnInit() override {
    Record("UnInit");
    thread_.Stop();
    return win::S_OK;
  }

  win::HRESULT Scan(ICommonParam* bag) override;

  win::HRESULT EnumConnectionPoints(void** out) override {
    if (out != nullptr) *out = nullptr;
    return win::E_NOTIMPL;
  }
  win::HRESULT FindConnectionPoint(win::REFIID iid, win::IConnectionPoint** out) override {
    if (out == nullptr) return win::E_POINTER;
    if (!(iid == IID_IWEXEngineEvent)) {
      *out = nullptr;
      return win::CONNECT_E_NOCONNECTION;
    }
    events_point_.AddRef();
    *out = &events_point_;
    return win::S_OK;
  }

 private:
  void SendThreat(const ScanResult& r);

  com_server::EventConnection events_point_;
  com_server::EventThread thread_;
  win::ULONG scene_id_ = 0;
  win::ULONG kind_ = 0;
};

win::HRESULT Engine::Scan(ICommonParam* bag) {
  Bag read = ReadBag(bag);
  Faults faults;
  {
    std::unique_lock<std::mutex> lock(S().mu);
    S().calls.push_back("Scan");
    S().scan_bags.push_back(read);
    if (S().faults.hold_scans) S().released_cv.wait_for(lock, kHoldLimit, [] { return S().released; });
    faults = S().faults;
  }
  if (faults.scan_result != 0) return faults.scan_result;
  win::VARIANT text;
  win::VariantInit(&text);
  if (win::FAILED(bag->GetParam(kParamPaths, &text)) || text.vt != win::VT_BSTR) {
    win::VariantClear(&text);
    return win::E_INVALIDARG;
  }
  const std::u16string paths(text.bstrVal, win::SysStringLen(text.bstrVal));
  win::VariantClear(&text);
  const win::ULONG batch = UI4Of(bag, kParamBatch);
  for (const std::u16string& path : SplitPaths(paths)) {
    ScanResult r;
    r.path = path;
    r.scene_id = scene_id_;
    r.kind = kind_;
    r.batch = batch;
    std::optional<std::string> bytes = com_server::ReadMachineFile(path, kReadLimit);
    r.readable = bytes.has_value();
    if (bytes && com_server::IsTestFile(*bytes)) r.threat = kThreatName;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      S().results.push_back(r);
    }
    if (!r.threat.empty() && !faults.silent) SendThreat(r);
  }
  return win::S_OK;
}

void Engine::SendThreat(const ScanResult& r) {
  // The engine object outlives the job: its destructor runs the queued jobs before it goes.
  thread_.Post([this, r] {
    std::vector<win::VARIANT> args = {
        com_server::UI4Arg(r.scene_id),
        com_server::BstrArg(r.path),
        com_server::BstrArg(win::path_text::ProfileText(r.threat, "threat")),
        com_server::UI4Arg(r.batch),
        com_server::UI4Arg(r.kind),
        com_server::BoolArg(true),
    };
    Record("Event100");
    events_point_.Fire(kThreatEvent, args);
    com_server::ClearBstrArgs(args);
    ++g_events;
  });
}

// The class factory's CreateInstance.
win::HRESULT CreateEngine(win::REFIID iid, void** out) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    S().calls.push_back("CreateInstance");
    if (S().faults.refuse_instance_at == ++S().creates) return win::E_FAIL;
  }
  return com_server::HandOut(new Engine(), iid, out);
}

win::HRESULT DllGetClassObject(win::REFCLSID clsid, win::REFIID iid, void** out) {
  if (out == nullptr) return win::E_POINTER;
  *out = nullptr;
  Record("DllGetClassObject");
  if (!(clsid == CLSID_WEXEngine) || CurrentFaults().refuse_class_object) return win::CLASS_E_CLASSNOTAVAILABLE;
  return com_server::HandOut(new com_server::ClassFactory<g_live>(&CreateEngine), iid, out);
}

win::HRESULT DllCanUnloadNow() { return g_live.load() == 0 ? win::S_OK : win::S_FALSE; }

}  // namespace

void Register(win::Machine& machine, bool can_unload_now) {
  win::ModuleExports exports;
  exports[kDllGetClassObject] = win::ExportOf(&DllGetClassObject);
  if (can_unload_now) exports[kDllCanUnloadNow] = win::ExportOf(&DllCanUnloadNow);
  machine.modules().Register(kWexEngineFileName, std::move(exports));
}

void SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().faults = faults;
  S().creates = 0;
  S().inits = 0;
  S().released = false;
}

void ReleaseScans() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().released = true;
  S().faults.hold_scans = false;
  S().released_cv.notify_all();
}

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().calls;
}
std::vector<Bag> InitBags() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().init_bags;
}
std::vector<Bag> ScanBags() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().scan_bags;
}
std::vector<ScanResult> Results() { return ResultsFrom(0); }
std::vector<ScanResult> ResultsFrom(std::size_t first) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (first >= S().results.size()) return {};
  return std::vector<ScanResult>(S().results.begin() + static_cast<std::ptrdiff_t>(first), S().results.end());
}
int EventsDelivered() { return g_events.load(); }
int LiveObjects() { return g_live.load(); }

void Reset() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().faults = Faults{};
  S().creates = 0;
  S().inits = 0;
  S().released = false;
  S().calls.clear();
  S().init_bags.clear();
  S().scan_bags.clear();
  S().results.clear();
  g_events = 0;
}

}  // namespace wexeng
