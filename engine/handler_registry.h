// The handler registry: actionId GUID texts (compared exactly, case-sensitively) to the rule
// handler and context registered under them, and the engine's own two handlers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/rule_handler.h"

// The registration of one actionId text. A slot is created the first time its text is
// registered or bound and lives as long as the registry, so bound rules can keep a pointer to
// it; unregistering only empties it. Writers hold the registry lock; readers need no lock: the
// pair is read under a sequence count, so a reader never sees the context of one registration
// with the handler of another.
class HandlerSlot {
 public:
  HandlerSlot() = default;
  HandlerSlot(const HandlerSlot&) = delete;
  HandlerSlot& operator=(const HandlerSlot&) = delete;

  // The registered pair; false (and `out` untouched) when the slot is empty.
  bool Read(RegisteredHandler* out) const;
  // Registry lock held.
  void Set(void* context, HipsRuleHandler handler);
  void Clear() { Set(nullptr, nullptr); }

 private:
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<void*> context_{nullptr};
  std::atomic<HipsRuleHandler> handler_{nullptr};
};

// Every operation needs the engine's registry lock.
class HandlerRegistry {
 public:
  HandlerRegistry() = default;
  HandlerRegistry(const HandlerRegistry&) = delete;
  HandlerRegistry& operator=(const HandlerRegistry&) = delete;

  // Stores the pair under the text, replacing an earlier registration.
  void Register(const std::u16string& action_id, void* context, HipsRuleHandler handler);
  // Empties the text's registration; nothing when it has none.
  void Unregister(const std::u16string& action_id);
  // The pair registered under exactly the text; false when none.
  bool Find(const std::u16string& action_id, RegisteredHandler* out) const;
  // The text's slot, created empty when the text has none yet.
  const HandlerSlot* SlotFor(const std::u16string& action_id);
  // Unregisters every text (slots stay for the rules bound to them).
  void clear();
  // Number of texts with a registration.
  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  std::map<std::u16string, std::unique_ptr<HandlerSlot>> slots_;
};

// The engine's own handlers. NoDecisionHandler decides nothing and touches nothing;
// ExtensionRuleHandler hands the event to the extension function bound to the rule, unless the
// rule's extension is suppressed.
int NoDecisionHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                      MatchContext* match);
int ExtensionRuleHandler(HipsRule* rule, MonitorItem* item, void* context, HipsEvent* event, int* verdict,
                         MatchContext* match);

// One row of the built-in registrations: the handler when it is built, null while the
// component that provides it has not landed (its rules then find no handler).
struct BuiltInHandlerRow {
  const char16_t* action_id;
  const char* handler_name;
  HipsRuleHandler handler;
};
// The 40 rows, in registration order.
const BuiltInHandlerRow* BuiltInHandlerTable(std::size_t* count);
