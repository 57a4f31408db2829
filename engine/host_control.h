// IHostControl: what the service-host stand-in and tools may do with the running engine beyond
// the product's control interface. The host gets it through IHipsRuleEngine slot 16; nothing of
// the product calls it, so a host that knows only the product's sixteen slots is unaffected.
// Every later host-only operation is added here, after the last one, never as a new slot of
// IHipsRuleEngine.
#pragma once

#include <cstdint>

#include "engine/decision_observer.h"
#include "engine/report_observer.h"
#include "platform/win/types.h"
#include "scan/cloud_settings.h"

class IHostControl {
 public:
  virtual win::ULONG AddRef() = 0;                                                   // 0
  virtual win::ULONG Release() = 0;                                                  // 1
  // Sets the observer told of every decision (null: none); the caller keeps it alive until it
  // is set back to null.
  virtual win::HRESULT SetDecisionObserver(IDecisionObserver* observer) = 0;         // 2
  // The outcome of the last load of the main policy: its status code (policy/hips_policy_config.h
  // PolicyLoadStatus) and a readable name that lives as long as the library. E_POINTER for a
  // null pointer.
  virtual win::HRESULT GetPolicyLoadStatus(std::int32_t* status, const char** name) = 0;  // 3
  // Sets the observer told of every report the report queue's worker handled (null: none); the
  // caller keeps it alive until it is set back to null (which waits for a call in progress).
  virtual win::HRESULT SetReportObserver(IReportObserver* observer) = 0;            // 4
  // Switches feature switch `id` through the engine's switch table, as the product's switch
  // delivery does: type 1 on, 2 off. S_OK with the switch handler's answer in *result;
  // E_INVALIDARG for an id the table does not hold (*result untouched); E_POINTER for null.
  virtual win::HRESULT ApplyFeatureSwitch(std::uint32_t id, std::uint32_t type, std::int32_t* result) = 0;  // 5
  // Sets (`on` non-zero) or clears `bits` of feature-switch word `word`: 1 (the second word: the
  // initiator, checklist and shortcut-launch checks) or 2 (the third: the trust check), words
  // that no switch of the table writes. S_OK; E_INVALIDARG for another word.
  virtual win::HRESULT SetFeatureWordBits(std::uint32_t word, std::uint32_t bits, std::int32_t on) = 0;  // 6
  // Starts the cloud clients, which nothing of the product starts: gives the result caches their
  // files, starts the cloud manager with `settings` and marks the clients started, so that the
  // engine's Stop stops them. S_OK; E_FAIL when the caches cannot be set up (nothing started);
  // E_POINTER for null.
  virtual win::HRESULT StartCloudClients(const CloudManagerSettings* settings) = 0;  // 7

 protected:
  ~IHostControl() = default;
};
