// The engine's view of one reported operation (HipsEvent), the driver-event sink that every
// driver client calls (IRKKPNOTIFYCALLBACK) and the selector record of routed driver calls.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

struct RkkspRequest;
struct DriverEventType0;
struct DriverEventType2;
struct DriverEventType3;
struct DriverEventType5;

// Event types.
enum HipsEventType : std::int32_t {
  kEventProcess = 0,
  kEventKernelKind1 = 1,
  kEventRegistry = 2,
  kEventFile = 3,
  kEventProcessAccess = 5,  // also camera reports
};

// Event classes: the monitor item's `type` must equal the class of an event to match it.
enum HipsEventClass : std::int32_t {
  kClassProcess = 0,
  kClassFile = 1,
  kClassRegistry = 2,
  kClassProcessAccess = 3,
};

struct HipsEvent {
  std::int32_t type = 0;
  std::int32_t reserved = 0;
  std::uint32_t access_mask = 0;
  void* record = nullptr;  // DriverEventType0..5 (or the filter library's record, same layout)
  std::uint32_t caller_value = 0;
  char16_t target[260] = {};
  // In-process address of the reporting client's result record (the filter library's), never
  // taken from a device request; null for kernel-protect events.
  void* client_result = nullptr;
};

// Verdicts.
constexpr int kVerdictAllow = 0;
constexpr int kVerdictBlock = 1;
// Handlers may also leave 2 (read as allow) and 3 (read as block).
inline bool VerdictBlocks(int v) { return v == 1 || v == 3; }

// The sink of every driver client, ten operations in this order. Each returns E_FAIL for a
// missing record, request or verdict slot, or a field list that does not decode; otherwise it
// sets the verdict slot to 0, decides and returns S_OK.
class IRKKPNOTIFYCALLBACK {
 public:
  virtual win::HRESULT OnProcessExit(const std::uint32_t* pid, std::uint32_t unused) = 0;
  virtual win::HRESULT OnKernelProcessEvent(const RkkspRequest* request, std::uint32_t caller_value,
                                            int* verdict) = 0;
  virtual win::HRESULT OnKernelRegistryEvent(const RkkspRequest* request, int* verdict) = 0;
  virtual win::HRESULT OnKernelFileEvent(const RkkspRequest* request, int* verdict) = 0;
  virtual win::HRESULT OnKernelEventType1(const RkkspRequest* request, int* verdict) = 0;
  virtual win::HRESULT OnKernelProcessAccessEvent(const RkkspRequest* request, int* verdict) = 0;
  // Operations 6 to 9 take a record that the client decoded and a side request in the layout of
  // RkkspRequest whose field list carries the report's fields. `client_result` is the in-process
  // address of the client's result record for the report (the filter library's), into which the
  // decision may write the object's file kind; a side request's field 16 is never read as an
  // address. Null when the client has no result record.
  virtual win::HRESULT OnFilterFileEvent(DriverEventType3* record, int* verdict, const RkkspRequest* side,
                                         void* client_result = nullptr) = 0;
  virtual win::HRESULT OnFilterRegistryEvent(DriverEventType2* record, int* verdict,
                                             const RkkspRequest* side, void* client_result = nullptr) = 0;
  virtual win::HRESULT OnFilterProcessEvent(DriverEventType0* record, std::uint32_t caller_value,
                                            int* verdict, const RkkspRequest* side,
                                            void* client_result = nullptr) = 0;
  virtual win::HRESULT OnCameraProtectionEvent(DriverEventType5* record, int* verdict,
                                               const RkkspRequest* side, void* client_result = nullptr) = 0;

 protected:
  ~IRKKPNOTIFYCALLBACK() = default;
};

// The 24-byte selector that goes with a routed driver-manager call.
struct DriverCallRecord {
  std::uint32_t size = 24;
  std::uint32_t reserved0 = 0;
  std::uint32_t selector = 0;  // bit 0: kernel-protect client, bit 1: system-monitor filter client
  std::uint32_t handled = 0;   // set by the client that carried the call out
  std::uint32_t reserved1 = 0;
  std::uint32_t reserved2 = 0;
};
static_assert(sizeof(DriverCallRecord) == 24);
