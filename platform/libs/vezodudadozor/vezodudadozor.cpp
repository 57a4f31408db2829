#include "platform/libs/vezodudadozor/vezodudadozor.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "drivers/net_plugin_exports.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"
#include "platform/win/stand_in_calls.h"

namespace vezodudadozor {
namespace {

constexpr char kLibrary[] = "VEZoduDadozor.dll";
// What an export answers for a control code it does not know.
constexpr int kUnknownCode = 87;

// One reported event, waiting for (or back from) the plug-in's thread.
struct Job {
  std::array<std::uint8_t, kRequestBytes> request{};
  int* verdict = nullptr;
  bool done = false;
  bool delivered = false;
};

struct Globals {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::vector<ControlCall> controls;
  std::map<std::string, Failure> failures;
  std::atomic<std::uint64_t> delivered{0};
  // The plug-in's state.
  bool initialised = false;
  bool started = false;
  bool stopping = false;
  NmNetworkCallback callback = nullptr;
  std::deque<Job*> queue;
  std::thread thread;
};

Globals& G() {
  static Globals* g = new Globals;  // lives as long as the process; the thread may use it late
  return *g;
}

// Records the call; answers the failure set for it, if any (0 otherwise), writing its out value.
int Enter(const char* function, int* out, const std::string& args = {}) {
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(G().mu);
    G().calls.push_back(function);
    auto it = G().failures.find(function);
    if (it != G().failures.end()) {
      result = it->second.result;
      if (out) *out = it->second.out;
    } else if (out) {
      *out = 0;
    }
  }
  win::RecordStandInCall(kLibrary, function, args);
  return result;
}

void PluginThread() {
  Globals& g = G();
  std::unique_lock<std::mutex> lock(g.mu);
  for (;;) {
    g.cv.wait(lock, [&] { return g.stopping || !g.queue.empty(); });
    if (g.stopping) break;
    Job* job = g.queue.front();
    g.queue.pop_front();
    NmNetworkCallback callback = g.callback;
    lock.unlock();
    if (callback) {
      callback(job->request.data(), job->verdict);
      g.delivered.fetch_add(1);
    }
    lock.lock();
    job->delivered = callback != nullptr;
    job->done = true;
    g.cv.notify_all();
  }
  // Events still queued are given back undelivered.
  for (Job* job : g.queue) job->done = true;
  g.queue.clear();
  g.cv.notify_all();
}

// Stops and joins the plug-in's thread (detached when the thread itself asks).
void StopThread() {
  Globals& g = G();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(g.mu);
    if (!g.thread.joinable()) return;
    g.stopping = true;
    thread = std::move(g.thread);
  }
  g.cv.notify_all();
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
  std::lock_guard<std::mutex> lock(g.mu);
  g.initialised = false;
  g.started = false;
  g.callback = nullptr;
}

std::string UrlText(const void* data, std::uint32_t size) {
  std::string out;
  const auto* b = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t i = 0; b && i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

std::string ControlArgs(std::uint32_t code, const void* data, std::uint32_t size) {
  std::string args = std::to_string(code);
  if ((code == kNmAddUrl || code == kNmRemoveUrl) && data) args += " " + UrlText(data, size);
  if ((code == kNmAddTrustedProcessId || code == kNmControl4) && data && size >= 4) {
    std::uint32_t value = 0;
    std::memcpy(&value, data, 4);
    args += " " + std::to_string(value);
  }
  return args;
}

// ---- the exports ----

int NmInit(int* out) {
  const int result = Enter("NmInit", out);
  if (result != 0) return result;
  Globals& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  if (!g.initialised) {
    g.initialised = true;
    g.stopping = false;
    g.thread = std::thread(PluginThread);
  }
  return 0;
}

int NmUninit(int* out) {
  const int result = Enter("NmUninit", out);
  if (result != 0) return result;
  StopThread();
  return 0;
}

int NmLoadDriver(int* out) { return Enter("NmLoadDriver", out); }
int NmUnLoadDriver(int* out) { return Enter("NmUnLoadDriver", out); }

int NmRegisterCallback(NmNetworkCallback callback, int* out) {
  const int result = Enter("NmRegisterCallback", out);
  if (result != 0) return result;
  std::lock_guard<std::mutex> lock(G().mu);
  if (!G().initialised || !callback) return kUnknownCode;
  G().callback = callback;
  return 0;
}

int NmStart(int* out) {
  const int result = Enter("NmStart", out);
  if (result != 0) return result;
  std::lock_guard<std::mutex> lock(G().mu);
  if (!G().initialised) return kUnknownCode;
  G().started = true;
  return 0;
}

int NmStop(int* out) {
  const int result = Enter("NmStop", out);
  if (result != 0) return result;
  std::lock_guard<std::mutex> lock(G().mu);
  G().started = false;
  return 0;
}

int NmControl(std::uint32_t code, const void* data, std::uint32_t size, std::uint32_t, std::uint32_t, int* out) {
  const int result = Enter("NmControl", out, ControlArgs(code, data, size));
  {
    std::lock_guard<std::mutex> lock(G().mu);
    ControlCall call;
    call.code = code;
    if (data && size) call.data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    G().controls.push_back(std::move(call));
  }
  if (result != 0) return result;
  return code <= kNmControl5 ? 0 : kUnknownCode;
}

}  // namespace

void Register(win::Machine& machine) {
  machine.modules().Register(kLibraryName,
                             {
                                 {"NmInit", win::ExportOf(&NmInit)},
                                 {"NmUninit", win::ExportOf(&NmUninit)},
                                 {"NmLoadDriver", win::ExportOf(&NmLoadDriver)},
                                 {"NmUnLoadDriver", win::ExportOf(&NmUnLoadDriver)},
                                 {"NmRegisterCallback", win::ExportOf(&NmRegisterCallback)},
                                 {"NmStart", win::ExportOf(&NmStart)},
                                 {"NmStop", win::ExportOf(&NmStop)},
                                 {"NmControl", win::ExportOf(&NmControl)},
                             },
                             // A library freed without NmUninit takes its thread with it.
                             [] { StopThread(); });
}

void FailExport(const std::string& function, int result, int out) {
  std::lock_guard<std::mutex> lock(G().mu);
  G().failures[function] = Failure{function, result, out};
}

int ReportNetworkEvent(const std::uint8_t* request, int* verdict) {
  if (!request || !verdict) return -1;
  Globals& g = G();
  Job job;
  std::memcpy(job.request.data(), request, kRequestBytes);
  job.verdict = verdict;
  std::unique_lock<std::mutex> lock(g.mu);
  if (!g.initialised || !g.started || !g.callback || g.stopping) return -1;
  g.queue.push_back(&job);
  g.cv.notify_all();
  g.cv.wait(lock, [&] { return job.done; });
  return job.delivered ? *verdict : -1;
}

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> lock(G().mu);
  return G().calls;
}

std::vector<ControlCall> Controls() {
  std::lock_guard<std::mutex> lock(G().mu);
  return G().controls;
}

std::uint64_t EventsDelivered() { return G().delivered.load(); }

void Reset() {
  std::lock_guard<std::mutex> lock(G().mu);
  G().calls.clear();
  G().controls.clear();
  G().failures.clear();
  G().delivered = 0;
}

}  // namespace vezodudadozor
