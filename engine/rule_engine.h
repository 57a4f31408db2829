// IHipsRuleEngine: the control interface through which the service host drives the running
// engine, the creator table that ZpRkComInterface hands out, and its creator CreateRuleEngine.
#pragma once

#include <cstdint>

#include "engine/host_control.h"
#include "engine/rule_handler.h"
#include "platform/win/types.h"

class HipsPolicy;

// Operations in slot order. Slots 0 and 1 are the reference counting; there is no query
// operation.
class IHipsRuleEngine {
 public:
  virtual win::ULONG AddRef() = 0;                                                   // 0
  virtual win::ULONG Release() = 0;                                                  // 1
  virtual win::HRESULT Reserved2(std::uint32_t value) = 0;                           // 2
  virtual win::HRESULT Reserved3(std::uint32_t value) = 0;                           // 3
  // E_FAIL without a driver manager; else the manager's answer.
  virtual win::HRESULT QueryDriverState(std::uint32_t* out) = 0;                     // 4
  virtual win::HRESULT SetDriverState(std::uint32_t value) = 0;                      // 5
  // S_OK when the policy was activated, else E_FAIL.
  virtual win::HRESULT ActivatePolicy(HipsPolicy* policy) = 0;                       // 6
  virtual win::HRESULT DeactivatePolicy(const char16_t* policy_id) = 0;              // 7
  virtual win::HRESULT EnablePolicyGroup(const char16_t* group_name) = 0;            // 8
  virtual win::HRESULT DisablePolicyGroup(const char16_t* group_name) = 0;           // 9
  // Selector 0 sets the first monitor flag, 1 the third, 2 the second; others E_FAIL.
  virtual win::HRESULT SetMonitorSwitch(std::uint32_t selector, std::uint32_t value) = 0;  // 10
  virtual win::HRESULT RegisterHandler(const char16_t* action_id, void* context,
                                       HipsRuleHandler handler) = 0;                 // 11
  virtual win::HRESULT UnregisterHandler(const char16_t* action_id) = 0;             // 12
  virtual win::HRESULT ReloadUserChoices() = 0;                                      // 13
  virtual win::HRESULT GetDriverStatus() = 0;                                        // 14
  virtual win::HRESULT NotifyCameraDeviceChange() = 0;                               // 15
  // Past the product's slots, for the service-host stand-in and tools: the host-only operations
  // (engine/host_control.h), with a new reference in *out. E_POINTER for a null pointer.
  virtual win::HRESULT QueryHostControl(IHostControl** out) = 0;                    // 16

 protected:
  ~IHipsRuleEngine() = default;
};

// The creator: the first argument is not used; S_OK with a new object of reference count 1 in
// *out, E_POINTER for a null out pointer, E_OUTOFMEMORY when the object cannot be allocated.
using RuleEngineCreator = win::HRESULT (*)(std::uint32_t unused, IHipsRuleEngine** out);

// One entry of the creator table. The product's record has five 32-bit fields; here the two
// that hold addresses are native pointers.
struct RuleEngineCreatorEntry {
  std::uint32_t kind;               // 4
  std::uint32_t reserved1;          // 0
  const char16_t* library_name;     // u"Bulwark.dll"
  std::uint32_t reserved3;          // 0
  RuleEngineCreator creator;        // CreateRuleEngine
};

win::HRESULT CreateRuleEngine(std::uint32_t unused, IHipsRuleEngine** out);
