#include "engine/user_plugin_mgr.h"

#include <chrono>
#include <thread>

#include "engine/bulwark.h"
#include "engine/match_context.h"
#include "foundation/text/utf8.h"
#include "policy/hips_policy.h"
#include "policy/monitor_item.h"
#include "platform/win/modules.h"

namespace {

template <class Fn>
Fn ExportOf(win::HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(win::GetProcAddress(module, name));
}

// Counts one extension call for the time it runs.
class CallInFlight {
 public:
  explicit CallInFlight(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
  ~CallInFlight() { count_.fetch_sub(1); }
  CallInFlight(const CallInFlight&) = delete;
  CallInFlight& operator=(const CallInFlight&) = delete;

 private:
  std::atomic<int>& count_;
};

// Kept for the life of the process; the engine never reads it, it only hands it on to the
// extension libraries.
std::atomic<void*> g_host_table{nullptr};

}  // namespace

void* EngineHostTable() { return g_host_table.load(std::memory_order_acquire); }
void SetEngineHostTable(void* host_table) { g_host_table.store(host_table, std::memory_order_release); }

CUserPluginMgr::~CUserPluginMgr() { UnloadPlugins(0); }

void CUserPluginMgr::LoadPlugins(const std::vector<std::unique_ptr<UserFuncDescriptor>>& descriptors) {
  for (const auto& d : descriptors) {
    if (!d) continue;
    descriptors_.push_back(std::make_unique<UserFuncDescriptor>(*d));
    modules_[descriptors_.back()->module_name] = descriptors_.back().get();
  }
  for (auto& [name, holder] : modules_) {
    holder->module = win::LoadLibraryW(name.c_str());
    if (holder->module == nullptr) continue;
    if (auto load = ExportOf<UserPluginLoadFn>(holder->module, "UserPluginLoad")) load(EngineHostTable());
  }
  for (auto& d : descriptors_) {
    const auto holder = modules_.find(d->module_name);
    if (holder == modules_.end() || holder->second->module == nullptr) continue;
    const std::string function = KVStringUtils::WStringToUtf8(d->function_name);
    d->function = win::GetProcAddress(holder->second->module, function.c_str());
    if (d->function == nullptr) continue;
    std::unique_lock<std::shared_mutex> hold(function_lock_);
    functions_[d->FuncGUID] = d->function;
  }
}

void CUserPluginMgr::InitDriverInterfaces(ISpecialPolicyDriverInterface* driver_manager) {
  driver_interface_.Attach(driver_manager);
  for (auto& [name, holder] : modules_) {
    if (holder->module == nullptr) continue;
    if (auto init = ExportOf<InitDriverInterfaceFn>(holder->module, "InitDriverInterface")) init(static_cast<ISpecialPolicyDriverInterface*>(&driver_interface_));
  }
}

void CUserPluginMgr::UnloadPlugins(std::uint32_t drain_timeout_ms) {
  {
    std::unique_lock<std::shared_mutex> hold(function_lock_);
    functions_.clear();
  }
  // A call that found its function before the map was emptied may still run in the library.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(drain_timeout_ms);
  while (calls_in_flight_.load() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool idle = calls_in_flight_.load() == 0;
  for (auto& [name, holder] : modules_) {
    if (holder->module == nullptr) continue;
    holder->function = nullptr;
    // A library still running a call keeps its code: freeing it would pull it from under the call.
    if (!idle) continue;
    if (auto unload = ExportOf<UserPluginUnLoadFn>(holder->module, "UserPluginUnLoad")) unload();
    win::FreeLibrary(holder->module);
    holder->module = nullptr;
  }
  modules_.clear();
  descriptors_.clear();
}

int CUserPluginMgr::OnEvent(MonitorItem* item, HipsEvent* event, CBulwark* engine, HipsRule* rule, int* verdict,
                            MatchContext* match) {
  if (rule == nullptr) return 0;
  const std::u16string guid = rule->GetFuncGuid();
  if (guid.empty()) return 0;
  CallInFlight call(calls_in_flight_);
  win::FARPROC address = nullptr;
  {
    std::shared_lock<std::shared_mutex> hold(function_lock_);
    const auto found = functions_.find(guid);
    if (found != functions_.end()) address = found->second;
  }
  if (address == nullptr) return 0;

  ExtensionQueryContext context;
  BuildQueryContext(&context, item, event, match, engine);
  ExtensionQuery query{&CUserPluginMgr::QueryInfo, &context};
  ExtensionResult result{0, 0, 0};
  reinterpret_cast<ExtensionFunctionFn>(address)(&query, &result);
  int decided = 0;
  if (result.decided != 0) {
    decided = result.decided;
    if (verdict != nullptr) *verdict = result.verdict;
    if (result.flags != 0) LogResult(event, item, match, engine, result.verdict, result.flags);
  }
  FreeQueryContext(&context);
  return decided;
}

int CUserPluginMgr::LogResult(HipsEvent* event, MonitorItem* item, MatchContext* match, CBulwark* engine,
                              int verdict, int flags) {
  int blocked = 0;
  if (verdict == 0 || verdict == 2) {
    blocked = 0;
  } else if (verdict == 1 || verdict == 3) {
    blocked = 1;
  } else {
    return 1;
  }
  if ((flags & 1) == 0 || engine == nullptr || item == nullptr) return 1;
  if (match != nullptr && match->post_pass != 0) return 1;
  engine->AddRecentDecision(item->group, event, blocked);
  return 1;
}
