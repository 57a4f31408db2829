// IDriverInterface is the interface of every driver client (36 operations in slot order);
// ISpecialPolicyDriverInterface is the driver manager's interface (35 operations), through which
// the engine, the rule handlers and the extension libraries reach every available client.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

class IRKKPNOTIFYCALLBACK;
struct DriverCallRecord;

// Reasons that clients write into the int status of a failed operation.
enum DriverStatusReason : int {
  // No reason has the value 0: CDriverMgr clears the status before it forwards a call, so a
  // nonzero value afterwards was written by one of the clients it asked.
  kDriverStatusUnsupportedSystem = 1,  // LoadDriver: this Windows build is not supported
  kDriverStatusFirstCallFailed = 2,    // LoadDriver: the driver's first control call failed
  kDriverStatusUnloadFailed = 3,       // UnloadDriver: the service manager or service would not open
  kDriverStatusNotStarted = 4,         // the driver is not started; or its first answer was unknown
  kDriverStatusControlFailed = 5,      // a control call failed, or its arguments were missing
  kDriverStatusNoSink = 6,             // StartEvents: no sink was set
  kDriverStatusThreadFailed = 8,       // StartEvents: the event thread could not be created
  kDriverStatusEventFailed = 9,        // StartEvents: no stop event; StopEvents: none to set
  // The two refusals are the driver's own answer plus 15: answer 1 becomes 16 and answer 2 becomes
  // 17.
  kDriverStatusRefusedOne = 16,        // LoadDriver: the driver answered 1 to the first call
  kDriverStatusRefusedTwo = 17,        // LoadDriver: the driver answered 2 to the first call
};

// The slot number beside each operation is its place in the declaration order, so inserting or
// moving one shifts the slots after it for each implementer and caller built against this header.
// Clients are reference counted: CDriverMgr holds pointers to them and ends its hold with Release.
// A negative result means failure to the manager, and zero or a positive value counts as success.
class IDriverInterface {
 public:
  virtual win::ULONG AddRef() = 0;                                          // 0
  virtual win::ULONG Release() = 0;                                         // 1
  virtual win::HRESULT Init(std::uint32_t reserved) = 0;                    // 2
  virtual win::HRESULT Uninit(std::uint32_t reserved) = 0;                  // 3
  // The manager asks a client to load only while IsAvailable is already nonzero, so a client has
  // to report itself available before its driver is running. A negative result here takes it out
  // of the later forwarded calls.
  virtual win::HRESULT LoadDriver(int* status) = 0;                         // 4
  virtual win::HRESULT UnloadDriver(int* status) = 0;                       // 5
  // Nonzero lets calls through. CDriverMgr asks again before each forwarded operation, so a change
  // made between two calls takes effect at the next one.
  virtual int IsAvailable() = 0;                                            // 6
  // Belongs before StartEvents, which reports kDriverStatusNoSink when it finds no sink.
  virtual win::HRESULT SetEventSink(IRKKPNOTIFYCALLBACK* sink, int* status) = 0;  // 7
  virtual win::HRESULT StartEvents(int* status) = 0;                        // 8
  virtual win::HRESULT StopEvents(int* status) = 0;                         // 9
  virtual win::HRESULT SetMonitorFlags(const std::uint32_t flags[3], int* status) = 0;  // 10
  // In the operations that take a record, the client reports through the record's handled word
  // that the call was meant for it. The manager reads that word after the call to decide whether
  // the next client is still asked.
  virtual win::HRESULT SendRoutedDword(std::uint32_t value, DriverCallRecord* record,
                                       int* status) = 0;                    // 11
  virtual win::HRESULT AddRulePath(const char16_t* path, DriverCallRecord* record,
                                   int* status) = 0;                        // 12
  virtual win::HRESULT SendDword80B(std::uint32_t value, int* status) = 0;  // 13
  virtual win::HRESULT SendPath805(const char16_t* path, int* status) = 0;  // 14
  virtual win::HRESULT AddSubjectOnlyRulePath(const char16_t* path, int* status) = 0;  // 15
  virtual win::HRESULT SendRoutedPath811(const char16_t* path, DriverCallRecord* record,
                                         int* status) = 0;                  // 16
  virtual win::HRESULT SendPath812(const char16_t* path, int* status) = 0;  // 17
  virtual win::HRESULT SendPath813(const char16_t* path, int* status) = 0;  // 18
  virtual win::HRESULT SendPath814(const char16_t* path, int* status) = 0;  // 19
  virtual win::HRESULT AddRegistryRule(const char16_t* path1, const char16_t* path2,
                                       const std::uint32_t pair[2], DriverCallRecord* record,
                                       int* status) = 0;                    // 20
  virtual win::HRESULT SendPathPair816(const char16_t* path1, const char16_t* path2,
                                       int* status) = 0;                    // 21
  virtual win::HRESULT SetDriverState(std::uint32_t value, int* status) = 0;       // 22
  // The manager hands the same `out` to each available client in turn, so a client that writes it
  // replaces what an earlier one stored.
  virtual win::HRESULT QueryDriverState(std::uint32_t* out, int* status) = 0;      // 23
  // An array parameter is a plain pointer in C++, so the 8 is a promise by the caller that the
  // compiler does not check; the same holds for the other fixed sizes in this interface.
  virtual win::HRESULT AddProcessEntry(const std::uint8_t entry[8], int* status) = 0;  // 24
  virtual win::HRESULT SetFilePrivilegeTable(const void* buffer, std::uint32_t size,
                                             int* status) = 0;              // 25
  virtual win::HRESULT AddFileMonitorItem(const std::uint8_t item[530], int* status) = 0;  // 26
  virtual win::HRESULT ReadDriverData(std::uint32_t size, void* buffer, int* status) = 0;  // 27
  // CDriverMgr calls this with 0 after a failed operation and has no call that passes 1, so a
  // client it drops stays out until something else makes it available again.
  virtual void SetAvailable(int flag) = 0;                                  // 28
  virtual win::HRESULT SendBlock839(const void* buffer, std::uint32_t size, int* status) = 0;  // 29
  virtual win::HRESULT SendTriple840(const std::uint32_t triple[3], int* status) = 0;  // 30
  virtual win::HRESULT AddMonitorRules(std::uint32_t group_type, const void* buffer,
                                       std::uint32_t size, int* status) = 0;  // 31
  // From this slot to the last one the manager discards the result: a failure is not passed on to
  // its caller and does not cost the client its availability.
  virtual win::HRESULT AddWhiteList(const void* buffer, std::uint32_t size, int* status) = 0;  // 32
  virtual win::HRESULT RemoveWhiteListByPid(std::uint32_t pid, std::uint32_t value) = 0;  // 33
  virtual win::HRESULT SetFeatureSwitch(std::uint32_t id, int on) = 0;      // 34
  virtual win::HRESULT SetModuleProtect(const void* record, std::uint32_t size,
                                        std::uint32_t kind) = 0;            // 35

 protected:
  // Protected, so that deleting a client through this interface does not compile; callers must use
  // Release.
  virtual ~IDriverInterface() = default;
};

// Mirrors the client operations with the same arguments but in other slots: SendBlock839 is slot
// 29 of a client and slot 1 here, so the two tables cannot stand in for each other. Four client
// operations are absent (AddRef, Release, IsAvailable, SetAvailable) and three are added
// (IsKnownDriverKind and the two registry path helpers), which takes 36 to 35.
class ISpecialPolicyDriverInterface {
 public:
  virtual int IsKnownDriverKind(int kind) = 0;                              // 0
  // Six operations need a status pointer: this one, SendTriple840, AddProcessEntry,
  // SetFilePrivilegeTable, AddFileMonitorItem and ReadDriverData. CDriverMgr returns 0 for a null
  // one without asking a client, so that 0 is no proof that anything was sent.
  virtual win::HRESULT SendBlock839(const void* buffer, std::uint32_t size, int* status) = 0;  // 1
  virtual win::HRESULT SendTriple840(const std::uint32_t triple[3], int* status) = 0;  // 2
  virtual win::HRESULT Init(std::uint32_t reserved) = 0;                    // 3
  virtual win::HRESULT Uninit(std::uint32_t reserved) = 0;                  // 4
  // One result stands for several clients: CDriverMgr returns the last one that succeeded. A
  // caller that must know of a failed client has to look at the status as well.
  virtual win::HRESULT LoadDrivers(int* status) = 0;                        // 5
  virtual win::HRESULT UnloadDrivers(int* status) = 0;                      // 6
  virtual win::HRESULT SetEventSink(IRKKPNOTIFYCALLBACK* sink, int* status) = 0;  // 7
  virtual win::HRESULT StartEvents(int* status) = 0;                        // 8
  virtual win::HRESULT StopEvents(int* status) = 0;                         // 9
  virtual win::HRESULT SetMonitorFlags(const std::uint32_t flags[3], int* status) = 0;  // 10
  // The four operations with a record go to the filter (key 2) and then to kernel protect (key 1);
  // the camera client is not asked.
  virtual win::HRESULT SendRoutedDword(std::uint32_t value, DriverCallRecord* record,
                                       int* status) = 0;                    // 11
  virtual win::HRESULT AddRulePath(const char16_t* path, DriverCallRecord* record,
                                   int* status) = 0;                        // 12
  virtual win::HRESULT SendDword80B(std::uint32_t value, int* status) = 0;  // 13
  virtual win::HRESULT SendPath805(const char16_t* path, int* status) = 0;  // 14
  virtual win::HRESULT AddSubjectOnlyRulePath(const char16_t* path, int* status) = 0;  // 15
  virtual win::HRESULT SendRoutedPath811(const char16_t* path, DriverCallRecord* record,
                                         int* status) = 0;                  // 16
  virtual win::HRESULT SendPath812(const char16_t* path, int* status) = 0;  // 17
  virtual win::HRESULT SendPath813(const char16_t* path, int* status) = 0;  // 18
  virtual win::HRESULT SendPath814(const char16_t* path, int* status) = 0;  // 19
  virtual win::HRESULT AddRegistryRule(const char16_t* path1, const char16_t* path2,
                                       const std::uint32_t pair[2], DriverCallRecord* record,
                                       int* status) = 0;                    // 20
  virtual win::HRESULT SendPathPair816(const char16_t* path1, const char16_t* path2,
                                       int* status) = 0;                    // 21
  virtual win::HRESULT SetDriverState(std::uint32_t value, int* status) = 0;       // 22
  // E_FAIL when no available client succeeded, unlike most of the forwarded operations, which give
  // 0 or 1 in that case.
  virtual win::HRESULT QueryDriverState(std::uint32_t* out, int* status) = 0;      // 23
  // Rewrites a kernel registry path (260-unit buffer) to the HKEY_ form in place.
  virtual win::HRESULT KernelRegistryPathToUser(char16_t* path) = 0;       // 24
  // On success `rest` points into `path` itself, so it is valid only as long as the caller's
  // string. On failure `key` and `rest` keep their old values. HKEY_CURRENT_USER is not among the
  // accepted roots.
  virtual win::HRESULT SplitRegistryRoot(const char16_t* path, std::uint32_t* key,
                                         const char16_t** rest) = 0;        // 25
  virtual win::HRESULT AddProcessEntry(const std::uint8_t entry[8], int* status) = 0;  // 26
  virtual win::HRESULT SetFilePrivilegeTable(const void* buffer, std::uint32_t size,
                                             int* status) = 0;              // 27
  virtual win::HRESULT AddFileMonitorItem(const std::uint8_t item[530], int* status) = 0;  // 28
  virtual win::HRESULT ReadDriverData(std::uint32_t size, void* buffer, int* status) = 0;  // 29
  virtual win::HRESULT AddMonitorRules(std::uint32_t group_type, const void* buffer,
                                       std::uint32_t size, int* status) = 0;  // 30
  // The result is 0 whatever the clients answered; a failure can show only in the status, when the
  // caller passes one.
  virtual win::HRESULT AddWhiteList(const void* buffer, std::uint32_t size, int* status) = 0;  // 31
  virtual win::HRESULT RemoveWhiteListByPid(std::uint32_t pid, std::uint32_t value) = 0;  // 32
  virtual win::HRESULT SetFeatureSwitch(std::uint32_t id, int on) = 0;      // 33
  virtual win::HRESULT SetModuleProtect(const void* record, std::uint32_t size,
                                        std::uint32_t kind) = 0;            // 34

 protected:
  virtual ~ISpecialPolicyDriverInterface() = default;
};
