// The extension host: loads the libraries that policy rules name, binds each rule's function to
// its FuncGUID, hands the libraries the driver manager, calls the bound function when an
// extension rule decides an event, and keeps the reply streak that the tray handler and the
// query interface share.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/extension_abi.h"
#include "engine/extension_driver_interface.h"
#include "engine/reply_streak.h"
#include "foundation/text/ascii_case.h"
#include "policy/user_func_descriptor.h"
#include "platform/win/types.h"

class CBulwark;
class HipsRule;
class IHipsUserChoosePolicy;
class ISpecialPolicyDriverInterface;
struct HipsEvent;
struct MatchContext;
struct MonitorItem;
class CUserPluginMgr;

// What the query interface works on during one extension call; built on the caller's stack.
struct ExtensionQueryContext {
  std::uint32_t tag = EXT_CONTEXT_TAG;
  MonitorItem* item = nullptr;
  HipsEvent* event = nullptr;
  MatchContext* match = nullptr;
  ExtensionProcessAccessor* process = nullptr;
  ExtensionEventAccessor* event_fields = nullptr;
  ExtensionResultAccessor* result = nullptr;
  CUserPluginMgr* host = nullptr;
  CBulwark* engine = nullptr;
};

class CUserPluginMgr {
 public:
  CUserPluginMgr() = default;
  CUserPluginMgr(const CUserPluginMgr&) = delete;
  CUserPluginMgr& operator=(const CUserPluginMgr&) = delete;
  ~CUserPluginMgr();

  // Loads each named library once (by its name as the rule wrote it), calls its
  // "UserPluginLoad" with the host table, and binds every exported function to its FuncGUID (a
  // later descriptor of the same FuncGUID wins). Failures leave the rules unbound, silently.
  void LoadPlugins(const std::vector<std::unique_ptr<UserFuncDescriptor>>& descriptors);
  // Calls "InitDriverInterface" of every loaded library that exports it, with an interface that
  // forwards to `driver_manager` until DetachDriverInterface.
  void InitDriverInterfaces(ISpecialPolicyDriverInterface* driver_manager);
  // Called before the driver manager is freed: what the libraries hold answers E_FAIL from then on.
  void DetachDriverInterface() { driver_interface_.Detach(); }
  // Unbinds every function, waits (at most `drain_timeout_ms`) for the calls in flight, then
  // calls "UserPluginUnLoad" and frees each library; while a call still runs the libraries stay
  // loaded. Forgets the descriptors.
  void UnloadPlugins(std::uint32_t drain_timeout_ms = 10000);
  // The body of ExtensionRuleHandler: the rule's function decides the event; 0 when nothing
  // decided (no FuncGUID, no bound function, or the function left decided at 0).
  int OnEvent(MonitorItem* item, HipsEvent* event, CBulwark* engine, HipsRule* rule, int* verdict,
              MatchContext* match);
  // Records the decision among the recent ones when flag bit 0 asks for it (never in the post
  // pass): verdicts 0 and 2 allowed, 1 and 3 blocked, others nothing. Always 1.
  int LogResult(HipsEvent* event, MonitorItem* item, MatchContext* match, CBulwark* engine, int verdict,
                int flags);

  // The reply streak (status 0, or 8 for a bad path or value).
  int GetReplyStreak(const char16_t* path, int* value) { return reply_streak_.GetReplyStreak(path, value); }
  int RecordReplyStreak(const char16_t* path, int value) { return reply_streak_.RecordReplyStreak(path, value); }
  int ForgetReplyStreak(const char16_t* path) { return reply_streak_.ForgetReplyStreak(path); }

  // The query interface (extension_query.cpp).
  static int QueryInfo(void* context, std::int32_t selector, void** accessor);
  static int GetProcessInfo(void* context, std::int32_t index, std::int32_t property, void* buffer,
                            std::uint32_t size, std::uint32_t* written, std::uint32_t* needed);
  static int GetEventInfo(void* context, std::int32_t code, void* buffer, std::uint32_t size,
                          std::uint32_t* written, std::uint32_t* needed);
  static int GetResultInfo(void* context, std::int32_t code, void* buffer, std::uint32_t size,
                           std::uint32_t* written, std::uint32_t* needed);
  static int SetResultInfo(void* context, std::int32_t code, const void* value, std::uint32_t size);
  int GetUserChoice(int* answer, CBulwark* engine, HipsEvent* event, MonitorItem* item);
  int SetUserChoice(MonitorItem* item, HipsEvent* event, CBulwark* engine, int value);
  // The context of one call, with its three accessors (freed by FreeQueryContext).
  void BuildQueryContext(ExtensionQueryContext* context, MonitorItem* item, HipsEvent* event,
                         MatchContext* match, CBulwark* engine);
  static void FreeQueryContext(ExtensionQueryContext* context);
  // The watchdog stops timing the current request; 14 when it had already answered it.
  static int EndRequest();

  // Handed over by the engine's Init after the libraries are loaded, cleared at UnInit.
  IHipsUserChoosePolicy* user_choices = nullptr;
  std::int32_t* firewall_flag = nullptr;

 private:
  std::vector<std::unique_ptr<UserFuncDescriptor>> descriptors_;
  std::map<std::u16string, win::FARPROC> functions_;  // by FuncGUID, exact
  // By module name, ASCII case folded: the descriptor holding the module's handle.
  std::map<std::u16string, UserFuncDescriptor*, KVStringUtils::AsciiNoCaseLess> modules_;
  // Guards the function map: exclusive to change it, shared for the deciding threads' lookups.
  std::shared_mutex function_lock_;
  ReplyStreak reply_streak_;
  std::atomic<int> calls_in_flight_{0};
  ExtensionDriverInterface driver_interface_;
};
