#include "platform/libs/vidov/vidov.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "drivers/camera_event.h"
#include "platform/kernel/inert_driver.h"
#include "platform/win/devices.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/services.h"
#include "platform/win/stand_in_calls.h"
#include "platform/win/utf8.h"

namespace vidov {
namespace {

constexpr char kLibrary[] = "VIDov.dll";

struct Report {
  CameraEvent event;
  std::promise<std::optional<std::uint32_t>> answer;
};

// One plug-in per process, as the real library keeps its state in its image.
struct Plugin {
  std::mutex mu;
  std::condition_variable wake;
  Settings settings;
  CameraCallback callback = nullptr;
  void* context = nullptr;
  bool running = false;
  bool stopping = false;
  std::deque<std::unique_ptr<Report>> queue;
  std::thread thread;
  std::u16string service;
};

Plugin& P() {
  static Plugin* p = new Plugin;  // outlives static destructors; its thread is joined by CpmUninit
  return *p;
}

Settings CurrentSettings() {
  std::lock_guard<std::mutex> lock(P().mu);
  return P().settings;
}

void Record(const char* function, std::string args = {}) { win::RecordStandInCall(kLibrary, function, std::move(args)); }

std::string Text(const char16_t* s) { return s ? KVStringUtils::WideToUtf8(s) : std::string(); }

void SetOut(int* out, int code) {
  if (out) *out = code;
}

// The plug-in's thread: hands each report to the callback, outside the lock.
void Deliver() {
  Plugin& p = P();
  for (;;) {
    std::unique_ptr<Report> report;
    CameraCallback callback = nullptr;
    void* context = nullptr;
    {
      std::unique_lock<std::mutex> lock(p.mu);
      p.wake.wait(lock, [&] { return p.stopping || !p.queue.empty(); });
      if (p.stopping) break;
      report = std::move(p.queue.front());
      p.queue.pop_front();
      callback = p.callback;
      context = p.context;
    }
    if (!callback) {
      report->answer.set_value(std::nullopt);
      continue;
    }
    report->answer.set_value(callback(report->event, context));
  }
  // Reports still queued are not handed over.
  std::lock_guard<std::mutex> lock(p.mu);
  for (auto& report : p.queue) report->answer.set_value(std::nullopt);
  p.queue.clear();
}

int CpmLoadDriver(int* out, const char16_t* image_path, const char16_t* service) {
  Record("CpmLoadDriver", Text(service) + " " + Text(image_path));
  const int fail = CurrentSettings().load_driver_result;
  if (fail != 0 || !image_path || !service) {
    SetOut(out, fail);
    return fail != 0 ? fail : 1;
  }
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  if (!scm) {
    SetOut(out, static_cast<int>(win::GetLastError()));
    return 2;
  }
  win::SC_HANDLE svc = win::CreateServiceW(scm, service, service, win::SERVICE_ALL_ACCESS, win::SERVICE_KERNEL_DRIVER,
                                           win::SERVICE_DEMAND_START, win::SERVICE_ERROR_NORMAL, image_path, nullptr,
                                           nullptr, nullptr, nullptr, nullptr);
  if (!svc) svc = win::OpenServiceW(scm, service, win::SERVICE_ALL_ACCESS);
  bool started = false;
  if (svc) {
    started = win::StartServiceW(svc, 0, nullptr) || win::GetLastError() == win::ERROR_SERVICE_ALREADY_RUNNING;
    if (!started) SetOut(out, static_cast<int>(win::GetLastError()));
    win::CloseServiceHandle(svc);
  } else {
    SetOut(out, static_cast<int>(win::GetLastError()));
  }
  win::CloseServiceHandle(scm);
  if (!started) return 3;
  {
    std::lock_guard<std::mutex> lock(P().mu);
    P().service = service;
  }
  SetOut(out, 0);
  return 0;
}

int CpmUnLoadDriver(int* out) {
  Record("CpmUnLoadDriver");
  std::u16string service;
  {
    std::lock_guard<std::mutex> lock(P().mu);
    service = P().service;
  }
  SetOut(out, 0);
  if (service.empty()) return 0;
  win::SC_HANDLE scm = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
  if (!scm) return 2;
  win::SC_HANDLE svc = win::OpenServiceW(scm, service.c_str(), win::SERVICE_ALL_ACCESS);
  bool stopped = false;
  if (svc) {
    win::SERVICE_STATUS status{};
    stopped = win::ControlService(svc, win::SERVICE_CONTROL_STOP, &status) ||
              win::GetLastError() == win::ERROR_SERVICE_NOT_ACTIVE;
    win::CloseServiceHandle(svc);
  }
  win::CloseServiceHandle(scm);
  return stopped ? 0 : 3;
}

int CpmInit(int* out) {
  Record("CpmInit");
  Plugin& p = P();
  std::lock_guard<std::mutex> lock(p.mu);
  if (p.settings.init_result != 0) {
    SetOut(out, p.settings.init_result);
    return p.settings.init_result;
  }
  SetOut(out, 0);
  if (p.running) return 0;
  p.stopping = false;
  p.running = true;
  p.thread = std::thread(&Deliver);
  return 0;
}

int CpmUninit(int* out) {
  Record("CpmUninit");
  Plugin& p = P();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    if (p.settings.uninit_result != 0) {
      SetOut(out, p.settings.uninit_result);
      return p.settings.uninit_result;
    }
    SetOut(out, 0);
    if (!p.running) return 0;
    p.stopping = true;
    thread = std::move(p.thread);
  }
  p.wake.notify_all();
  // A callback under way finishes first: after this no code of the caller's is entered.
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> lock(p.mu);
  p.running = false;
  p.callback = nullptr;
  p.context = nullptr;
  return 0;
}

int CpmRegisterCallback(CameraCallback callback, void* context) {
  Record("CpmRegisterCallback");
  std::lock_guard<std::mutex> lock(P().mu);
  if (P().settings.register_result != 0) return P().settings.register_result;
  if (!callback) return 1;
  P().callback = callback;
  P().context = context;
  return 0;
}

int CpmDeviceChange() {
  Record("CpmDeviceChange");
  return 0;
}

int CpmAddPidMidsWhiteList(const void* packet, std::uint32_t size) {
  Record("CpmAddPidMidsWhiteList", std::to_string(size));
  return packet || size == 0 ? 0 : 1;
}

int CpmDelPidMidsWhiteListByPid(std::uint32_t pid, std::uint32_t value) {
  Record("CpmDelPidMidsWhiteListByPid", std::to_string(pid) + " " + std::to_string(value));
  return 0;
}

}  // namespace

void Register(win::Machine& machine) {
  machine.modules().Register(kLibraryName, {
      {"CpmLoadDriver", win::ExportOf(&CpmLoadDriver)},
      {"CpmUnLoadDriver", win::ExportOf(&CpmUnLoadDriver)},
      {"CpmInit", win::ExportOf(&CpmInit)},
      {"CpmUninit", win::ExportOf(&CpmUninit)},
      {"CpmRegisterCallback", win::ExportOf(&CpmRegisterCallback)},
      {"CpmDeviceChange", win::ExportOf(&CpmDeviceChange)},
      {"CpmAddPidMidsWhiteList", win::ExportOf(&CpmAddPidMidsWhiteList)},
      {"CpmDelPidMidsWhiteListByPid", win::ExportOf(&CpmDelPidMidsWhiteListByPid)},
  });
  win::DeviceNamespace& devices = win::Devices(machine);
  for (const char16_t* file : {u"derur.sys", u"derur64.sys"}) {
    if (!devices.FindDriverImage(file)) devices.RegisterDriverImage(file, std::make_shared<simkernel::InertDriverImage>(machine));
  }
}

void SetSettings(const Settings& settings) {
  std::lock_guard<std::mutex> lock(P().mu);
  P().settings = settings;
}

void Reset() { SetSettings(Settings()); }

std::optional<std::uint32_t> ReportCameraOpen(std::uint32_t pid, const std::u16string& image) {
  auto report = std::make_unique<Report>();
  report->event.process_id = pid;
  for (std::size_t i = 0; i < image.size() && i + 1 < kDriverTextUnits; ++i) report->event.image_path[i] = image[i];
  std::future<std::optional<std::uint32_t>> answer = report->answer.get_future();
  {
    std::lock_guard<std::mutex> lock(P().mu);
    if (!P().running || P().stopping || !P().callback) return std::nullopt;
    P().queue.push_back(std::move(report));
  }
  P().wake.notify_all();
  return answer.get();
}

bool Running() {
  std::lock_guard<std::mutex> lock(P().mu);
  return P().running;
}

}  // namespace vidov
