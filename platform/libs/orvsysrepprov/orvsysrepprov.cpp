#include "platform/libs/orvsysrepprov/orvsysrepprov.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "platform/libs/com_server/class_factory.h"
#include "platform/libs/com_server/counted.h"
#include "platform/libs/com_server/event_connection.h"
#include "platform/libs/com_server/param_bag.h"
#include "platform/libs/com_server/test_file.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/path_text.h"
#include "scan/sys_rep_interfaces.h"

namespace orvsysrepprov {
namespace {

constexpr std::size_t kReadLimit = 64 * 1024;
constexpr char16_t kProviderName[] = u"ORVSysRepProv";

struct State {
  std::mutex mu;
  Faults faults;
  std::vector<std::string> calls;
  std::vector<Bag> init_bags;
  std::vector<Bag> task_params;
};

State& S() {
  static State state;
  return state;
}

// The stand-in's own thread, on which tasks run and events go out; it ends with the process.
com_server::EventThread& Thread() {
  static com_server::EventThread thread;
  thread.Start();
  return thread;
}

std::atomic<int> g_live{0};

void Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().calls.push_back(call);
}

Faults CurrentFaults() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().faults;
}

// Every object of the stand-in counts among its live objects.
template <class Base>
using Counted = com_server::Counted<Base, g_live>;

// A map of VARIANT values, owning its copies.
class Values {
 public:
  ~Values() {
    for (auto& [id, v] : values_) win::VariantClear(&v);
  }
  void Set(win::ULONG id, const win::VARIANT& value) {
    std::lock_guard<std::mutex> lock(mu_);
    win::VARIANT copy;
    win::VariantInit(&copy);
    win::VariantCopy(&copy, &value);
    auto [it, inserted] = values_.try_emplace(id, copy);
    if (!inserted) {
      win::VariantClear(&it->second);
      it->second = copy;
    }
  }
  void SetU32(win::ULONG id, win::ULONG value) { Set(id, com_server::UI4Arg(value)); }
  void SetText(win::ULONG id, const std::u16string& text) {
    win::VARIANT v = com_server::BstrArg(text);
    Set(id, v);
    win::VariantClear(&v);
  }
  win::HRESULT Get(win::ULONG id, win::VARIANT* out) {
    if (out == nullptr) return win::E_POINTER;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = values_.find(id);
    if (it == values_.end()) return win::E_INVALIDARG;
    return win::VariantCopy(out, &it->second);
  }
  Bag Describe() {
    std::lock_guard<std::mutex> lock(mu_);
    Bag bag;
    for (const auto& [id, v] : values_) bag[id] = com_server::DescribeVariant(v);
    return bag;
  }

 private:
  std::mutex mu_;
  std::map<win::ULONG, win::VARIANT> values_;
};

class Provider;

class Progress final : public Counted<IKVSRScanProgress>, public IKVSRTaskParam {
 public:
  explicit Progress(win::ULONG sequence) { values_.SetU32(kTaskParamSequence, sequence); }
  win::HRESULT QueryInterface(win::REFIID iid, void** out) override {
    if (out == nullptr) return win::E_POINTER;
    if (iid == win::IID_IUnknown || iid == IID_IKVSRScanProgress) {
      *out = static_cast<IKVSRScanProgress*>(this);
    } else if (iid == IID_IKVSRTaskParam) {
      *out = static_cast<IKVSRTaskParam*>(this);
    } else {
      *out = nullptr;
      return win::E_NOINTERFACE;
    }
    AddRef();
    return win::S_OK;
  }
  win::ULONG AddRef() override { return Counted::AddRef(); }
  win::ULONG Release() override { return Counted::Release(); }
  win::HRESULT GetParam(win::ULONG id, win::VARIANT* out) override { return values_.Get(id, out); }
  win::HRESULT SetParam(win::ULONG id, win::VARIANT value) override {
    values_.Set(id, value);
    return win::S_OK;
  }

 private:
  Values values_;
};

class Result final : public Counted<IKVSRScanResult> {
 public:
  explicit Result(Provider* provider);
  ~Result() override;
  win::HRESULT QueryInterface(win::REFIID iid, void** out) override {
    if (out == nullptr) return win::E_POINTER;
    if (iid == win::IID_IUnknown || iid == IID_IKVSRScanResult) {
      AddRef();
      *out = static_cast<IKVSRScanResult*>(this);
      return win::S_OK;
    }
    *out = nullptr;
    return win::E_NOINTERFACE;
  }
  win::HRESULT GetValue(win::VARIANT key, win::VARIANT* out) override {
    if (key.vt != win::VT_I4 && key.vt != win::VT_UI4) return win::E_INVALIDARG;
    return values_.Get(key.ulVal, out);
  }
  win::HRESULT Reserved4() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved5() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved6() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved7() override { return win::E_NOTIMPL; }
  win::HRESULT Repair() override;

  Values values_;

 private:
  Provider* provider_;
};

class Task final : public Counted<IKVSRScanTask>, public IKVSRTaskParam {
 public:
  explicit Task(Provider* provider);
  ~Task() override;
  win::HRESULT QueryInterface(win::REFIID iid, void** out) override {
    if (out == nullptr) return win::E_POINTER;
    if (iid == win::IID_IUnknown) {
      *out = static_cast<IKVSRScanTask*>(this);
    } else if (iid == IID_IKVSRTaskParam) {
      *out = static_cast<IKVSRTaskParam*>(this);
    } else {
      *out = nullptr;
      return win::E_NOINTERFACE;
    }
    AddRef();
    return win::S_OK;
  }
  win::ULONG AddRef() override { return Counted::AddRef(); }
  win::ULONG Release() override { return Counted::Release(); }
  win::HRESULT Reserved3() override { return win::E_NOTIMPL; }
  win::HRESULT Start() override;
  win::HRESULT GetParam(win::ULONG id, win::VARIANT* out) override { return values_.Get(id, out); }
  win::HRESULT SetParam(win::ULONG id, win::VARIANT value) override {
    if (CurrentFaults().fail_set_param) return win::E_FAIL;
    values_.Set(id, value);
    return win::S_OK;
  }

 private:
  void Run();
  Values values_;
  Provider* provider_;
};

class Provider final : public Counted<IKVSRScanProvider>, public IKVSRTaskFactory, public win::IConnectionPointContainer {
 public:
  Provider() : events_(static_cast<IKVSRScanProvider*>(this), IID_IKVSRScanEvent) {
    events_.set_recorder([](const char* call) { Record(call); });
  }
  win::HRESULT QueryInterface(win::REFIID iid, void** out) override {
    if (out == nullptr) return win::E_POINTER;
    if (iid == win::IID_IUnknown || iid == IID_IKVSRScanProvider) {
      *out = static_cast<IKVSRScanProvider*>(this);
    } else if (iid == IID_IKVSRTaskFactory && !CurrentFaults().no_task_factory) {
      *out = static_cast<IKVSRTaskFactory*>(this);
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

  win::HRESULT Init(ICommonParam* bag) override {
    Bag read = com_server::ReadParamBag(bag);
    std::lock_guard<std::mutex> lock(S().mu);
    S().calls.push_back("Init");
    S().init_bags.push_back(std::move(read));
    if (S().faults.fail_init) return win::E_FAIL;
    events_.set_refuse_advise(S().faults.refuse_advise);
    return win::S_OK;
  }
  win::HRESULT UnInit() override {
    Record("UnInit");
    return win::S_OK;
  }
  win::HRESULT CreateTask(const win::GUID& kind, IKVSRScanTask** task) override {
    if (task == nullptr) return win::E_POINTER;
    *task = nullptr;
    Record("CreateTask");
    if (!(kind == kSysRepScanTaskKind) || CurrentFaults().fail_create_task) return win::E_FAIL;
    *task = new Task(this);
    return win::S_OK;
  }
  win::HRESULT EnumConnectionPoints(void** out) override {
    if (out != nullptr) *out = nullptr;
    return win::E_NOTIMPL;
  }
  win::HRESULT FindConnectionPoint(win::REFIID iid, win::IConnectionPoint** out) override {
    if (out == nullptr) return win::E_POINTER;
    if (!(iid == IID_IKVSRScanEvent)) {
      *out = nullptr;
      return win::CONNECT_E_NOCONNECTION;
    }
    events_.AddRef();
    *out = &events_;
    return win::S_OK;
  }

  void Fire(win::DISPID id, std::vector<win::VARIANT>& args) {
    Record("Event" + std::to_string(id));
    events_.Fire(id, args);
  }

 private:
  com_server::EventConnection events_;
};

Result::Result(Provider* provider) : provider_(provider) { provider_->AddRef(); }
Result::~Result() { provider_->Release(); }

win::HRESULT Result::Repair() {
  Record("Repair");
  const Faults faults = CurrentFaults();
  if (faults.silent_repair) return win::S_OK;
  AddRef();
  Thread().Post([this, value = faults.repair_value] {
    std::vector<win::VARIANT> args = {com_server::UnknownArg(static_cast<IKVSRScanResult*>(this)),
                                      com_server::UI4Arg(value), com_server::BstrArg(kProviderName)};
    provider_->Fire(kEventTaskFinished, args);
    com_server::ClearBstrArgs(args);
    Release();
  });
  return win::S_OK;
}

Task::Task(Provider* provider) : provider_(provider) { provider_->AddRef(); }
Task::~Task() { provider_->Release(); }

win::HRESULT Task::Start() {
  Record("Start");
  {
    std::lock_guard<std::mutex> lock(S().mu);
    S().task_params.push_back(values_.Describe());
    if (S().faults.fail_start) return win::E_FAIL;
    if (S().faults.silent) return win::S_OK;
  }
  AddRef();
  Thread().Post([this] {
    Run();
    Release();
  });
  return win::S_OK;
}

bool EndsWithFold(const std::u16string& text, const std::u16string& suffix) {
  return text.size() >= suffix.size() && win::path_text::EqualFold(text.substr(text.size() - suffix.size()), suffix);
}

void Task::Run() {
  win::VARIANT v;
  win::VariantInit(&v);
  std::u16string text;
  if (win::SUCCEEDED(values_.Get(kTaskParamPaths, &v)) && v.vt == win::VT_BSTR) {
    text.assign(v.bstrVal, win::SysStringLen(v.bstrVal));
  }
  win::VariantClear(&v);
  win::ULONG sequence = 0;
  if (win::SUCCEEDED(values_.Get(kTaskParamSequence, &v))) sequence = v.ulVal;
  win::VariantClear(&v);

  std::vector<std::u16string> paths;
  for (std::size_t start = 0, bar; (bar = text.find(u'|', start)) != std::u16string::npos; start = bar + 1) {
    paths.push_back(text.substr(start, bar - start));
  }
  auto* progress = new Progress(sequence);
  const std::string test = com_server::TestFileString();
  for (const std::u16string& path : paths) {
    const std::uint32_t kind = EndsWithFold(path, u".lnk") ? 1 : EndsWithFold(path, u".url") ? 2 : 0;
    const std::optional<std::string> bytes = com_server::ReadMachineFile(path, kReadLimit);
    const bool holds_test = bytes && bytes->find(test) != std::string::npos;
    auto* result = new Result(provider_);
    result->values_.SetU32(kResultKind, kind);
    result->values_.SetU32(kResultSequence, sequence);
    result->values_.SetText(kResultText1, path);
    result->values_.SetText(kResultText4, kProviderName);
    if (kind == 0) {
      result->values_.SetU32(kResultValue100, bytes ? static_cast<win::ULONG>(bytes->size()) : 0);
    } else {
      result->values_.SetU32(kResultVerdict, holds_test ? kind : 0);
      result->values_.SetText(kind == 1 ? kResultLnkText : kResultUrlText, path);
    }
    std::vector<win::VARIANT> args = {com_server::UnknownArg(static_cast<IKVSRScanProgress*>(progress)),
                                      com_server::UnknownArg(static_cast<IKVSRScanResult*>(result))};
    provider_->Fire(kEventItemResult, args);
    result->Release();
  }
  const auto count = static_cast<win::ULONG>(paths.size());
  std::vector<win::VARIANT> args = {com_server::UnknownArg(static_cast<IKVSRScanProgress*>(progress)),
                                    com_server::BstrArg(kProviderName), com_server::UI4Arg(count),
                                    com_server::UI4Arg(count), com_server::BoolArg(true)};
  provider_->Fire(kEventProgress, args);
  com_server::ClearBstrArgs(args);
  progress->Release();
}

// The class factory's CreateInstance.
win::HRESULT CreateProvider(win::REFIID iid, void** out) {
  Record("CreateInstance");
  return com_server::HandOut(new Provider(), iid, out);
}

win::HRESULT DllGetClassObject(win::REFCLSID clsid, win::REFIID iid, void** out) {
  if (out == nullptr) return win::E_POINTER;
  *out = nullptr;
  Record("DllGetClassObject");
  if (!(clsid == CLSID_SysRepProvider) || CurrentFaults().refuse_class_object) return win::CLASS_E_CLASSNOTAVAILABLE;
  return com_server::HandOut(new com_server::ClassFactory<g_live>(&CreateProvider), iid, out);
}

win::HRESULT DllCanUnloadNow() { return g_live.load() == 0 ? win::S_OK : win::S_FALSE; }

}  // namespace

void Register(win::Machine& machine) {
  win::ModuleExports exports;
  exports[kDllGetClassObject] = win::ExportOf(&DllGetClassObject);
  exports[kDllCanUnloadNow] = win::ExportOf(&DllCanUnloadNow);
  machine.modules().Register(kSysRepProviderFileName, std::move(exports));
}

void SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().faults = faults;
}

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().calls;
}
std::vector<Bag> InitBags() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().init_bags;
}
std::vector<Bag> TaskParams() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().task_params;
}
int LiveObjects() { return g_live.load(); }

bool Drain(std::uint32_t ms) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  Thread().Post([done] { done->set_value(); });
  return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

void Reset() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().faults = Faults{};
  S().calls.clear();
  S().init_bags.clear();
  S().task_params.clear();
}

}  // namespace orvsysrepprov
