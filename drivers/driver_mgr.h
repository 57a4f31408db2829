// CDriverMgr: the driver manager. It holds the driver clients by key (1 kernel-protect,
// 2 system-monitor filter, 4 camera protection) and forwards every operation to the available
// ones in key order; it also converts kernel registry paths to the HKEY_ form.
#pragma once

#include <map>

#include "drivers/driver_interface.h"

// Operations run on the caller's thread, one client after another, and the class has no lock of
// its own, so callers on several threads must coordinate. A client that fails an ordinary
// operation is made unavailable and later calls pass it by; the driver state calls and the
// whitelist, switch and module operations are exempt from this.
class CDriverMgr final : public ISpecialPolicyDriverInterface {
 public:
  // Determines the OS bits (1: 32-bit Windows; 2: a 32-bit process on 64-bit Windows) and builds
  // the clients with them: kernel protect (key 1), system-monitor filter (2), camera (4).
  CDriverMgr();
  // Takes the given clients (owned: released by the destructor); for tests and the host.
  CDriverMgr(int os_bits, std::map<int, IDriverInterface*> clients);
  ~CDriverMgr() override;
  // Copying is ruled out because two managers would hold the same pointers and each would release
  // them.
  CDriverMgr(const CDriverMgr&) = delete;
  CDriverMgr& operator=(const CDriverMgr&) = delete;

  int os_bits() const { return os_bits_; }
  // Null for a key without a client. The pointer is borrowed: call AddRef to keep it beyond the
  // manager's life.
  IDriverInterface* client(int key) const;

  int IsKnownDriverKind(int kind) override;
  win::HRESULT SendBlock839(const void* buffer, std::uint32_t size, int* status) override;
  win::HRESULT SendTriple840(const std::uint32_t triple[3], int* status) override;
  win::HRESULT Init(std::uint32_t reserved) override;
  win::HRESULT Uninit(std::uint32_t reserved) override;
  win::HRESULT LoadDrivers(int* status) override;
  win::HRESULT UnloadDrivers(int* status) override;
  win::HRESULT SetEventSink(IRKKPNOTIFYCALLBACK* sink, int* status) override;
  win::HRESULT StartEvents(int* status) override;
  win::HRESULT StopEvents(int* status) override;
  win::HRESULT SetMonitorFlags(const std::uint32_t flags[3], int* status) override;
  win::HRESULT SendRoutedDword(std::uint32_t value, DriverCallRecord* record, int* status) override;
  win::HRESULT AddRulePath(const char16_t* path, DriverCallRecord* record, int* status) override;
  win::HRESULT SendDword80B(std::uint32_t value, int* status) override;
  win::HRESULT SendPath805(const char16_t* path, int* status) override;
  win::HRESULT AddSubjectOnlyRulePath(const char16_t* path, int* status) override;
  win::HRESULT SendRoutedPath811(const char16_t* path, DriverCallRecord* record,
                                 int* status) override;
  win::HRESULT SendPath812(const char16_t* path, int* status) override;
  win::HRESULT SendPath813(const char16_t* path, int* status) override;
  win::HRESULT SendPath814(const char16_t* path, int* status) override;
  win::HRESULT AddRegistryRule(const char16_t* path1, const char16_t* path2,
                               const std::uint32_t pair[2], DriverCallRecord* record,
                               int* status) override;
  win::HRESULT SendPathPair816(const char16_t* path1, const char16_t* path2, int* status) override;
  win::HRESULT SetDriverState(std::uint32_t value, int* status) override;
  win::HRESULT QueryDriverState(std::uint32_t* out, int* status) override;
  // `path` must be a writable buffer of 260 units, since the result can be longer than the input.
  win::HRESULT KernelRegistryPathToUser(char16_t* path) override;
  win::HRESULT SplitRegistryRoot(const char16_t* path, std::uint32_t* key,
                                 const char16_t** rest) override;
  win::HRESULT AddProcessEntry(const std::uint8_t entry[8], int* status) override;
  win::HRESULT SetFilePrivilegeTable(const void* buffer, std::uint32_t size, int* status) override;
  win::HRESULT AddFileMonitorItem(const std::uint8_t item[530], int* status) override;
  win::HRESULT ReadDriverData(std::uint32_t size, void* buffer, int* status) override;
  win::HRESULT AddMonitorRules(std::uint32_t group_type, const void* buffer, std::uint32_t size,
                               int* status) override;
  win::HRESULT AddWhiteList(const void* buffer, std::uint32_t size, int* status) override;
  win::HRESULT RemoveWhiteListByPid(std::uint32_t pid, std::uint32_t value) override;
  win::HRESULT SetFeatureSwitch(std::uint32_t id, int on) override;
  win::HRESULT SetModuleProtect(const void* record, std::uint32_t size,
                                std::uint32_t kind) override;

 private:
  // `first` is the result when no client succeeds, and `drop_failing` makes a client that returns
  // a negative result unavailable. The three templates are defined in driver_mgr.cpp and can be
  // used only there.
  template <class Call>
  win::HRESULT Forward(win::HRESULT first, bool drop_failing, Call call);
  // Drops failing clients without exception. `record` may be null, in which case nothing ends the
  // walk early.
  template <class Call>
  win::HRESULT Routed(DriverCallRecord* record, bool stop_when_handled, Call call);
  // Has no result: what a client returns is thrown away.
  template <class Call>
  void ForwardIgnoring(Call call);

  // 1 or 2 from the default constructor; the other constructor stores whatever it is given.
  int os_bits_ = 1;
  // The ordered map is what gives the key order of the walks. Its entries are set at construction
  // and stay until the destructor, so dropping a client changes its availability and not the map.
  // Values may be null.
  std::map<int, IDriverInterface*> clients_;
};
