// The handler registry of the engine and the call of a rule's handler: lookup by actionId,
// the mark bit, the latency record and the trust-class fallback of rules that have one.
#include "engine/handler_registry.h"

#include "engine/bulwark.h"
#include "engine/event_decision.h"
#include "engine/match_context.h"
#include "engine/registries/network_cmd.h"
#include "platform/win/clock.h"
#include "policy/hips_policy.h"

// ---- HandlerSlot ----

bool HandlerSlot::Read(RegisteredHandler* out) const {
  // Loops until the same even count is read before and after the pair. A first read of 4 and a
  // last read of 6 mean that a Set ran in between, so both copies are dropped.
  for (;;) {
    const std::uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1) continue;  // a registration is being written
    void* context = context_.load(std::memory_order_relaxed);
    HipsRuleHandler handler = handler_.load(std::memory_order_relaxed);
    // Keeps the two relaxed loads above ahead of the second read of the count; otherwise a mixed
    // pair could pass the check.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before) continue;
    if (handler == nullptr) return false;
    out->context = context;
    out->handler = handler;
    return true;
  }
}

// Moves the count from, say, 4 to 5 while the pair is written and to 6 once it is complete. Two
// writers without the registry lock could both start from 4 and make a half-written pair look
// finished.
void HandlerSlot::Set(void* context, HipsRuleHandler handler) {
  const std::uint32_t s = sequence_.load(std::memory_order_relaxed);
  sequence_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  context_.store(context, std::memory_order_relaxed);
  handler_.store(handler, std::memory_order_relaxed);
  sequence_.store(s + 2, std::memory_order_release);
}

// ---- HandlerRegistry ----

void HandlerRegistry::Register(const std::u16string& action_id, void* context, HipsRuleHandler handler) {
  auto& slot = slots_[action_id];
  // A repeated registration reuses the slot, so rules bound to it earlier get the new pair at
  // their next call.
  if (!slot) slot = std::make_unique<HandlerSlot>();
  slot->Set(context, handler);
}

void HandlerRegistry::Unregister(const std::u16string& action_id) {
  auto it = slots_.find(action_id);
  if (it != slots_.end()) it->second->Clear();
}

bool HandlerRegistry::Find(const std::u16string& action_id, RegisteredHandler* out) const {
  auto it = slots_.find(action_id);
  return it != slots_.end() && it->second->Read(out);
}

// Lets a rule be bound before its handler exists: a later Register under the same text fills this
// very slot.
const HandlerSlot* HandlerRegistry::SlotFor(const std::u16string& action_id) {
  auto& slot = slots_[action_id];
  if (!slot) slot = std::make_unique<HandlerSlot>();
  return slot.get();
}

void HandlerRegistry::clear() {
  for (auto& [text, slot] : slots_) slot->Clear();
}

// Counts filled slots, not map entries: one Register plus one SlotFor of another, unregistered
// text gives 1.
std::size_t HandlerRegistry::size() const {
  std::size_t n = 0;
  RegisteredHandler h;
  for (const auto& [text, slot] : slots_) n += slot->Read(&h) ? 1 : 0;
  return n;
}

// ---- Invocation ----

namespace {

// A handler call once its pair has been copied out of the registry: no engine lock is held
// here, so the handler may block (a prompt waits for the user).
int RunHandler(const RegisteredHandler& registered, HipsRule* rule, MonitorItem* item, HipsEvent* event,
               int* verdict, MatchContext* match, std::uint32_t* elapsed_ms) {
  // The mark handler sets the mark bit for the rule that runs after it; every handler starts
  // without it.
  if (match != nullptr && match->objects != nullptr) match->objects->flags &= ~1u;
  const win::DWORD start = win::GetTickCount();
  int result = registered.handler(rule, item, registered.context, event, verdict, match);
  // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32 ms.
  // Time spent in the fallback below is not included.
  const std::uint32_t elapsed = win::GetTickCount() - start;
  RecordRuleLatency(rule->id, elapsed);
  if (elapsed_ms != nullptr) *elapsed_ms = elapsed;
  // A nonzero result is the handler's own decision and is passed on unchanged; only 0 lets the
  // fallback decide.
  if (result == 0 && (rule->flags & kRuleHasValidItems) != 0) {
    result = ApplyTrustClassAction(match, rule, verdict);
  }
  return result;
}

}  // namespace

void CBulwark::RegisterMonitorHandler(const std::u16string& action_id, void* context, HipsRuleHandler handler) {
  CAutoLock registry(registry_lock_);
  handlers_.Register(action_id, context, handler);
}

void CBulwark::UnregisterMonitorHandler(const std::u16string& action_id) {
  CAutoLock registry(registry_lock_);
  handlers_.Unregister(action_id);
}

int CBulwark::InvokeRuleHandler(MonitorItem* item, HipsEvent* event, HipsRule* rule, std::u16string action_id,
                                int* verdict, MatchContext* match) {
  RegisteredHandler registered;
  {
    // Only the copy is made under the lock. A call past this block keeps using its pair even if
    // the text is unregistered meanwhile, so the context must outlive such calls.
    CAutoLock registry(registry_lock_);
    if (!handlers_.Find(action_id, &registered)) return 0;
  }
  return RunHandler(registered, rule, item, event, verdict, match, nullptr);
}

int CBulwark::InvokeBoundRuleHandler(const BoundRule& bound, MonitorItem* item, HipsEvent* event, int* verdict,
                                     MatchContext* match, std::uint32_t* elapsed_ms) {
  RegisteredHandler registered;
  // An unbound or emptied slot returns 0 before `verdict` or `elapsed_ms` is written, so the
  // caller has to preset both.
  if (bound.slot == nullptr || !bound.slot->Read(&registered)) return 0;
  return RunHandler(registered, bound.rule, item, event, verdict, match, elapsed_ms);
}

void CBulwark::RegisterRuleHandlers() {
  std::size_t count = 0;
  const BuiltInHandlerRow* rows = BuiltInHandlerTable(&count);
  for (std::size_t i = 0; i < count; ++i) {
    // The context is the engine itself, which ExtensionRuleHandler relies on when it casts the
    // pointer back.
    if (rows[i].handler != nullptr) RegisterMonitorHandler(rows[i].action_id, this, rows[i].handler);
  }
}

// ---- The engine's own handlers ----

int NoDecisionHandler(HipsRule*, MonitorItem*, void*, HipsEvent*, int*, MatchContext*) { return 0; }

int ExtensionRuleHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                         MatchContext* match) {
  if (rule == nullptr || context == nullptr) return 0;
  if (CNetworkCmd::Instance()->ContainsKey(rule->id) == 0) return 0;
  CBulwark* engine = static_cast<CBulwark*>(context);
  return engine->plugins_.OnEvent(item, event, engine, rule, verdict, match);
}
