/*
 * Puts the filter library and its driver on a machine, registers the engine's two watchdog exports
 * there as a module, and summarises the calls the library recorded. The constructor installs the
 * driver that WaitFiltering polls, and RegisterEngine keeps a module handle until UnregisterEngine
 * or the destructor frees it. The call record is read afresh from the library on each question, so
 * answers grow as the engine works.
 */
#include "host/filter_road.h"

#include <chrono>
#include <map>
#include <thread>

#include "host/engine_library.h"
#include "platform/libs/orvfileflt/orvfileflt.h"
#include "platform/win/machine.h"
#include "platform/win/modules.h"

namespace host {
namespace {

constexpr const char* kExports[] = {
    "ZELInit", "ZELSetFltState", "ZELGetFltState", "ZELDeInitFlt", "ZELSetFltRegRuleEx",
    "ZELUnLoadDriver", "ZELInstallDrv", "ZELUnInstallDrv", "ZELAddMonitorInfo", "ZELAddWhiteList",
    "ZELDeleteWhiteListItem", "ZELSetModuleOrDyncProtect", "ZELGetVERurOdeVer",
};

// The export a recorded call names (its first word).
std::string ExportOf(const std::string& call) { return call.substr(0, call.find(' ')); }

}  // namespace

FilterRoad::FilterRoad(win::Machine& machine) : machine_(machine) {
  orvfileflt::Reset();
  orvfileflt::Register(machine);
  driver_ = simkernel::SystemMonitorDriver::Install(machine);
}

FilterRoad::~FilterRoad() { UnregisterEngine(); }

bool FilterRoad::RegisterEngine(const EngineLibrary& engine, std::string* error) {
  void* query = engine.Symbol("CheckWorkThreadQueryInterFace");
  void* query_ex = engine.Symbol("CheckWorkThreadQueryInterFaceEx");
  if (!query || !query_ex) {
    *error = "the engine library does not export CheckWorkThreadQueryInterFace";
    return false;
  }
  // These addresses point into the engine library itself, so they hold only while that library
  // stays open.
  machine_.modules().Register(u"Bulwark.dll", {{"CheckWorkThreadQueryInterFace", reinterpret_cast<win::FARPROC>(query)},
                                               {"CheckWorkThreadQueryInterFaceEx", reinterpret_cast<win::FARPROC>(query_ex)}});
  // Loaded as the service host has the engine's library loaded.
  engine_module_ = win::LoadLibraryW(u"Bulwark.dll");
  return true;
}

void FilterRoad::UnregisterEngine() {
  // The null test and the reset below let the destructor run this again after an explicit call.
  if (engine_module_) win::FreeLibrary(static_cast<win::HMODULE>(engine_module_));
  engine_module_ = nullptr;
}

bool FilterRoad::WaitFiltering(std::uint32_t ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The driver is asked before the clock, so even `ms` 0 returns true when filtering is already
  // on.
  while (!driver_->filtering()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> FilterRoad::DescribeCalls() const {
  std::vector<std::string> order;
  std::map<std::string, int> counts;
  std::map<std::string, std::string> last;
  for (const std::string& call : orvfileflt::Calls()) {
    const std::string name = ExportOf(call);
    if (counts[name]++ == 0) order.push_back(name);
    last[name] = call;
  }
  std::vector<std::string> out;
  // A single call keeps its whole recorded text, arguments included. For example, "ZELInit",
  // "ZELSetFltState 1", "ZELSetFltState 0" become "ZELInit", "ZELSetFltState x2".
  for (const std::string& name : order) out.push_back(counts[name] > 1 ? name + " x" + std::to_string(counts[name]) : last[name]);
  return out;
}

int FilterRoad::CountCalls(const std::string& name) const {
  int n = 0;
  for (const std::string& call : orvfileflt::Calls()) n += ExportOf(call) == name ? 1 : 0;
  return n;
}

bool FilterRoad::IsLibraryCallName(const std::string& name) {
  for (const char* e : kExports) {
    if (name == e) return true;
  }
  return false;
}

}  // namespace host
