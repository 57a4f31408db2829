#include "platform/libs/orvfileflt/orvfileflt.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "drivers/check_work_thread_interface.h"
#include "engine/duza_instance.h"
#include "platform/kernel/filter_control.h"
#include "platform/kernel/system_monitor_driver.h"
#include "platform/win/filter_ports.h"
#include "platform/win/handles.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/services.h"
#include "platform/win/stand_in_calls.h"
#include "platform/win/threads.h"

namespace orvfileflt {
namespace {

using win::DWORD;
using win::HANDLE;

// The buffer a message thread reads into: the port's header, then the message.
constexpr DWORD kMessageBuffer = 16 + 0x20000;
constexpr DWORD kReplyBytes = 8248;
// The state the watchdog leaves on a request it answered.
constexpr std::uint32_t kAnsweredByWatchdog = 4;

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct Globals {
  std::mutex mu;
  Settings settings;
  std::vector<std::string> calls;
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> replied{0};
  std::atomic<std::uint64_t> left_to_watchdog{0};
  std::atomic<int> live_duza{0};
};

Globals& G() {
  static Globals* g = new Globals;  // lives as long as the process; threads may use it late
  return *g;
}

void Note(std::string call) {
  std::lock_guard<std::mutex> lock(G().mu);
  G().calls.push_back(std::move(call));
}

Settings CurrentSettings() {
  std::lock_guard<std::mutex> lock(G().mu);
  return G().settings;
}

// One ZELInit: the port connection and the message threads.
struct Instance {
  HANDLE port = nullptr;
  MessageCallback callback = nullptr;
  void* context = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<int> in_callback{0};
  std::vector<std::thread> threads;
};

std::mutex g_instances_mu;
std::map<HANDLE, std::shared_ptr<Instance>> g_instances;

std::shared_ptr<Instance> InstanceOf(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_instances_mu);
  auto it = g_instances.find(h);
  return it == g_instances.end() ? nullptr : it->second;
}

ICheckWorkThreadEx2* FindWatchdog() {
  using QueryFn = win::HRESULT (*)(ICheckWorkThreadEx2**);
  win::HMODULE engine = win::GetModuleHandleW(u"Bulwark.dll");
  if (!engine) return nullptr;
  auto query = reinterpret_cast<QueryFn>(win::GetProcAddress(engine, "CheckWorkThreadQueryInterFace"));
  ICheckWorkThreadEx2* watchdog = nullptr;
  if (!query || query(&watchdog) < 0) return nullptr;
  return watchdog;
}

// The result record of a message: for a file message that the driver sent with a module-load
// record (its byte count at byte 8, the record after the field area), the record's three words.
ResultRecord ResultOf(const std::uint8_t* message, std::size_t capacity) {
  ResultRecord result;
  if (capacity < simkernel::kFilterMessageHeader) return result;
  if (Get32(message + 16) != simkernel::kFilterFileMessage ||
      Get32(message + simkernel::kFilterModuleLoadSizeOffset) != simkernel::kFilterModuleLoadBytes) {
    return result;
  }
  const std::uint64_t at = std::uint64_t{simkernel::kFilterMessageHeader} + Get32(message + 4);
  if (at + simkernel::kFilterModuleLoadBytes > capacity) return result;
  result.rule_id = Get32(message + at);
  result.size_value = Get32(message + at + 4);
  result.attribute_value = Get32(message + at + 8);
  return result;
}

void MessageThread(std::shared_ptr<Instance> self) {
  ICheckWorkThreadEx2* watchdog = FindWatchdog();
  std::vector<std::uint8_t> buffer(kMessageBuffer);
  std::vector<std::uint8_t> reply(kReplyBytes);
  if (watchdog) {
    watchdog->RegisterThread(kWatchdogReplyFilterPort);
    watchdog->SetFilterPort(self->port, reply.data());
  }
  for (;;) {
    if (win::FilterGetMessage(self->port, buffer.data(), kMessageBuffer, nullptr) != win::S_OK) break;
    // The reply is prefilled with verdict 0, so that the watchdog's answer allows.
    std::memset(reply.data(), 0, kReplyBytes);
    std::memcpy(reply.data() + 8, buffer.data() + 8, 8);
    std::uint32_t verdict = 0;
    if (!self->stopping.load()) {
      ++self->in_callback;
      ResultRecord result = ResultOf(buffer.data() + 16, kMessageBuffer - 16);
      void* out = &result;
      G().delivered.fetch_add(1);
      verdict = self->callback(buffer.data() + 16, self->context, &out);
      // A value the client left in place of the record is the library's to free.
      if (out != &result) std::free(out);
      --self->in_callback;
    }
    std::uint32_t state = 0;
    if (watchdog) watchdog->GetState(&state);
    if (state == kAnsweredByWatchdog) {
      G().left_to_watchdog.fetch_add(1);
      continue;
    }
    Put32(reply.data() + 16, verdict);
    if (win::FilterReplyMessage(self->port, reply.data(), kReplyBytes) == win::S_OK) G().replied.fetch_add(1);
  }
  if (watchdog) watchdog->UnregisterThread();
}

// A control message to the driver: {command, a, b, payload}; non-zero when it was accepted.
int Command(HANDLE h, std::uint32_t command, std::uint32_t a, std::uint32_t b, const void* payload = nullptr,
            std::uint32_t size = 0, std::uint32_t* value = nullptr) {
  auto self = InstanceOf(h);
  if (!self) return 0;
  std::vector<std::uint8_t> in(simkernel::kFilterCommandHeaderBytes + std::size_t{size});
  Put32(in.data(), command);
  Put32(in.data() + 4, a);
  Put32(in.data() + 8, b);
  if (size) std::memcpy(in.data() + simkernel::kFilterCommandHeaderBytes, payload, size);
  std::uint8_t out[simkernel::kFilterAnswerBytes] = {};
  DWORD returned = 0;
  if (win::FilterSendMessage(self->port, in.data(), static_cast<DWORD>(in.size()), out, sizeof(out), &returned) !=
          win::S_OK ||
      returned < sizeof(out)) {
    return 0;
  }
  if (value) *value = Get32(out + 4);
  return Get32(out) != 0;
}

std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

// ---- the exports ----

HANDLE ZELInit(MessageCallback callback, void* context, StatusCallback) {
  Note("ZELInit");
  const Settings s = CurrentSettings();
  if (s.refuse_init || !callback) return nullptr;
  HANDLE port = nullptr;
  if (win::FilterConnectCommunicationPort(simkernel::kSystemMonitorPortName, 0, nullptr, 0, nullptr, &port) != win::S_OK) {
    return nullptr;
  }
  auto self = std::make_shared<Instance>();
  self->port = port;
  self->callback = callback;
  self->context = context;
  {
    std::lock_guard<std::mutex> lock(g_instances_mu);
    g_instances[port] = self;
  }
  for (int i = 0; i < s.message_threads; ++i) self->threads.emplace_back(MessageThread, self);
  return port;
}

int ZELSetFltState(HANDLE h, std::uint32_t id, std::uint32_t value) {
  Note("ZELSetFltState " + std::to_string(id) + " " + std::to_string(value));
  return Command(h, simkernel::kFilterSetState, id, value);
}

int ZELGetFltState(HANDLE h, std::uint32_t id, std::uint32_t* value) {
  Note("ZELGetFltState " + std::to_string(id));
  if (!value) return 0;
  return Command(h, simkernel::kFilterGetState, id, 0, nullptr, 0, value);
}

int ZELDeInitFlt(HANDLE h) {
  Note("ZELDeInitFlt");
  std::shared_ptr<Instance> self;
  {
    std::lock_guard<std::mutex> lock(g_instances_mu);
    auto it = g_instances.find(h);
    if (it == g_instances.end()) return 0;
    self = it->second;
    g_instances.erase(it);
  }
  // Messages taken from now on are answered at once; those in a callback finish and are
  // answered before the port closes, which then wakes the threads that wait for more.
  self->stopping.store(true);
  while (self->in_callback.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  win::CloseHandle(self->port);
  for (std::thread& t : self->threads) t.join();
  return 1;
}

int ZELSetFltRegRuleEx(HANDLE h, const void* record, std::uint32_t size) {
  Note("ZELSetFltRegRuleEx");
  return Command(h, simkernel::kFilterSetRegRule, 0, 0, record, size);
}

int ZELInstallDrv(const char16_t* service, const char16_t* image_path) {
  Note("ZELInstallDrv " + Narrow(service));
  const Settings s = CurrentSettings();
  if (s.install_throws) throw std::runtime_error("the driver install failed");
  if (s.install_fails) return 0;
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  if (!scm) return 0;
  win::SC_HANDLE svc = win::CreateServiceW(scm, service, service, win::SERVICE_ALL_ACCESS, win::SERVICE_KERNEL_DRIVER,
                                           win::SERVICE_DEMAND_START, win::SERVICE_ERROR_NORMAL, image_path, nullptr,
                                           nullptr, nullptr, nullptr, nullptr);
  if (!svc) svc = win::OpenServiceW(scm, service, win::SERVICE_ALL_ACCESS);
  int ok = 0;
  if (svc) {
    ok = win::StartServiceW(svc, 0, nullptr) || win::GetLastError() == win::ERROR_SERVICE_ALREADY_RUNNING;
    win::CloseServiceHandle(svc);
  }
  win::CloseServiceHandle(scm);
  return ok;
}

int ZELUnLoadDriver(const char16_t* service, const char16_t*) {
  Note("ZELUnLoadDriver " + Narrow(service));
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  if (!scm) return 0;
  win::SC_HANDLE svc = win::OpenServiceW(scm, service, win::SERVICE_ALL_ACCESS);
  int ok = 0;
  if (svc) {
    win::SERVICE_STATUS status{};
    ok = win::ControlService(svc, win::SERVICE_CONTROL_STOP, &status) || win::GetLastError() == win::ERROR_SERVICE_NOT_ACTIVE;
    win::CloseServiceHandle(svc);
  }
  win::CloseServiceHandle(scm);
  return ok;
}

int ZELUnInstallDrv(const char16_t* service) {
  Note("ZELUnInstallDrv " + Narrow(service));
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  if (!scm) return 0;
  win::SC_HANDLE svc = win::OpenServiceW(scm, service, win::SERVICE_ALL_ACCESS);
  const int ok = svc && win::DeleteService(svc);
  if (svc) win::CloseServiceHandle(svc);
  win::CloseServiceHandle(scm);
  return ok;
}

int ZELAddMonitorInfo(HANDLE h, const void* packet, std::uint32_t size) {
  Note("ZELAddMonitorInfo");
  return Command(h, simkernel::kFilterAddMonitorInfo, 0, 0, packet, size);
}

int ZELAddWhiteList(HANDLE h, const void* packet, std::uint32_t size) {
  Note("ZELAddWhiteList");
  return Command(h, simkernel::kFilterAddWhiteList, 0, 0, packet, size);
}

int ZELDeleteWhiteListItem(HANDLE h, std::uint32_t pid, std::uint32_t value) {
  Note("ZELDeleteWhiteListItem " + std::to_string(pid));
  return Command(h, simkernel::kFilterDeleteWhiteList, pid, value);
}

int ZELSetModuleOrDyncProtect(HANDLE h, const void* record, std::uint32_t size, std::uint32_t kind) {
  Note("ZELSetModuleOrDyncProtect " + std::to_string(kind));
  return Command(h, simkernel::kFilterSetModuleProtect, kind, 0, record, size);
}

int ZELGetVERurOdeVer(HANDLE h, std::uint32_t* version) {
  Note("ZELGetVERurOdeVer");
  if (!version) return 0;
  return Command(h, simkernel::kFilterGetVersion, 0, 0, nullptr, 0, version);
}

constexpr char kLibrary[] = "ORVFileFlt.dll";

// One "ZELChange..." export: what the library was asked, and the configured answer.
int ChangeState(const char* name, std::uint32_t value, std::uint32_t reserved) {
  Note(std::string(name) + " " + std::to_string(value));
  win::RecordStandInCall(kLibrary, name, std::to_string(value) + (reserved ? " " + std::to_string(reserved) : ""));
  return CurrentSettings().change_result;
}

int ZELChangeKernelModeCheckState(std::uint32_t value, std::uint32_t reserved) {
  return ChangeState("ZELChangeKernelModeCheckState", value, reserved);
}
int ZELChangeShareAccessFixer(std::uint32_t value, std::uint32_t reserved) {
  return ChangeState("ZELChangeShareAccessFixer", value, reserved);
}
int ZELChangeDisableSpByOutRtpState(std::uint32_t value, std::uint32_t reserved) {
  return ChangeState("ZELChangeDisableSpByOutRtpState", value, reserved);
}

class DuzaObject final : public IDuzaInstance {
 public:
  win::HRESULT Reserved0() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved1() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved2() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved3() override { return win::E_NOTIMPL; }
  win::HRESULT Reserved4() override { return win::E_NOTIMPL; }
  win::HRESULT SetEnabled(std::uint32_t enable) override {
    win::RecordStandInCall(kLibrary, "DUZA.SetEnabled", std::to_string(enable));
    return CurrentSettings().duza_enable_fails ? win::E_FAIL : win::S_OK;
  }
};

win::HRESULT DUZACreateInstance(IDuzaInstance** out) {
  win::RecordStandInCall(kLibrary, "DUZACreateInstance");
  if (!out) return win::E_POINTER;
  *out = nullptr;
  if (CurrentSettings().duza_create_fails) return win::E_FAIL;
  *out = new DuzaObject();
  G().live_duza.fetch_add(1);
  return win::S_OK;
}

void DUZADeleteInstance(IDuzaInstance* object) {
  win::RecordStandInCall(kLibrary, "DUZADeleteInstance", object ? "" : "null");
  if (!object) return;
  delete static_cast<DuzaObject*>(object);
  G().live_duza.fetch_sub(1);
}

}  // namespace

void Register(win::Machine& machine) {
  machine.modules().Register(u"ORVFileFlt.dll", {
      {"ZELInit", win::ExportOf(&ZELInit)},
      {"ZELSetFltState", win::ExportOf(&ZELSetFltState)},
      {"ZELGetFltState", win::ExportOf(&ZELGetFltState)},
      {"ZELDeInitFlt", win::ExportOf(&ZELDeInitFlt)},
      {"ZELSetFltRegRuleEx", win::ExportOf(&ZELSetFltRegRuleEx)},
      {"ZELUnLoadDriver", win::ExportOf(&ZELUnLoadDriver)},
      {"ZELInstallDrv", win::ExportOf(&ZELInstallDrv)},
      {"ZELUnInstallDrv", win::ExportOf(&ZELUnInstallDrv)},
      {"ZELAddMonitorInfo", win::ExportOf(&ZELAddMonitorInfo)},
      {"ZELAddWhiteList", win::ExportOf(&ZELAddWhiteList)},
      {"ZELDeleteWhiteListItem", win::ExportOf(&ZELDeleteWhiteListItem)},
      {"ZELSetModuleOrDyncProtect", win::ExportOf(&ZELSetModuleOrDyncProtect)},
      {"ZELGetVERurOdeVer", win::ExportOf(&ZELGetVERurOdeVer)},
      {"ZELChangeKernelModeCheckState", win::ExportOf(&ZELChangeKernelModeCheckState)},
      {"ZELChangeShareAccessFixer", win::ExportOf(&ZELChangeShareAccessFixer)},
      {"ZELChangeDisableSpByOutRtpState", win::ExportOf(&ZELChangeDisableSpByOutRtpState)},
      {"DUZACreateInstance", win::ExportOf(&DUZACreateInstance)},
      {"DUZADeleteInstance", win::ExportOf(&DUZADeleteInstance)},
  });
}

void SetSettings(const Settings& settings) {
  std::lock_guard<std::mutex> lock(G().mu);
  G().settings = settings;
}

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(G().mu);
  return G().calls;
}

std::uint64_t MessagesDelivered() { return G().delivered.load(); }
std::uint64_t MessagesReplied() { return G().replied.load(); }
std::uint64_t RepliesLeftToWatchdog() { return G().left_to_watchdog.load(); }
int LiveDuzaObjects() { return G().live_duza.load(); }

void Reset() {
  std::lock_guard<std::mutex> lock(G().mu);
  G().calls.clear();
  G().settings = Settings();
  G().delivered = 0;
  G().replied = 0;
  G().left_to_watchdog = 0;
}

}  // namespace orvfileflt
