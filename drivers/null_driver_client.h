// Driver-client bases whose operations answer S_OK and do nothing. A client implements only the
// operations it serves, as the plug-in clients do, and the rest answer S_OK without effect.
// NullDriverClient is, besides, never available, so the driver manager never calls it: tests and
// fuzz targets build their recording clients on it, overriding only the operations they watch.
#pragma once

#include "drivers/driver_interface.h"
#include "foundation/sync/com_unknown.h"

// Every operation of IDriverInterface but the reference count: S_OK without effect, not available.
class DriverOperationDefaults : public IDriverInterface {
 public:
  win::HRESULT Init(std::uint32_t) override { return win::S_OK; }
  win::HRESULT Uninit(std::uint32_t) override { return win::S_OK; }
  win::HRESULT LoadDriver(int*) override { return win::S_OK; }
  win::HRESULT UnloadDriver(int*) override { return win::S_OK; }
  int IsAvailable() override { return 0; }
  win::HRESULT SetEventSink(IRKKPNOTIFYCALLBACK*, int*) override { return win::S_OK; }
  win::HRESULT StartEvents(int*) override { return win::S_OK; }
  win::HRESULT StopEvents(int*) override { return win::S_OK; }
  win::HRESULT SetMonitorFlags(const std::uint32_t[3], int*) override { return win::S_OK; }
  win::HRESULT SendRoutedDword(std::uint32_t, DriverCallRecord*, int*) override { return win::S_OK; }
  win::HRESULT AddRulePath(const char16_t*, DriverCallRecord*, int*) override { return win::S_OK; }
  win::HRESULT SendDword80B(std::uint32_t, int*) override { return win::S_OK; }
  win::HRESULT SendPath805(const char16_t*, int*) override { return win::S_OK; }
  win::HRESULT AddSubjectOnlyRulePath(const char16_t*, int*) override { return win::S_OK; }
  win::HRESULT SendRoutedPath811(const char16_t*, DriverCallRecord*, int*) override { return win::S_OK; }
  win::HRESULT SendPath812(const char16_t*, int*) override { return win::S_OK; }
  win::HRESULT SendPath813(const char16_t*, int*) override { return win::S_OK; }
  win::HRESULT SendPath814(const char16_t*, int*) override { return win::S_OK; }
  win::HRESULT AddRegistryRule(const char16_t*, const char16_t*, const std::uint32_t[2], DriverCallRecord*,
                               int*) override {
    return win::S_OK;
  }
  win::HRESULT SendPathPair816(const char16_t*, const char16_t*, int*) override { return win::S_OK; }
  win::HRESULT SetDriverState(std::uint32_t, int*) override { return win::S_OK; }
  win::HRESULT QueryDriverState(std::uint32_t*, int*) override { return win::S_OK; }
  win::HRESULT AddProcessEntry(const std::uint8_t[8], int*) override { return win::S_OK; }
  win::HRESULT SetFilePrivilegeTable(const void*, std::uint32_t, int*) override { return win::S_OK; }
  win::HRESULT AddFileMonitorItem(const std::uint8_t[530], int*) override { return win::S_OK; }
  win::HRESULT ReadDriverData(std::uint32_t, void*, int*) override { return win::S_OK; }
  void SetAvailable(int) override {}
  win::HRESULT SendBlock839(const void*, std::uint32_t, int*) override { return win::S_OK; }
  win::HRESULT SendTriple840(const std::uint32_t[3], int*) override { return win::S_OK; }
  win::HRESULT AddMonitorRules(std::uint32_t, const void*, std::uint32_t, int*) override { return win::S_OK; }
  win::HRESULT AddWhiteList(const void*, std::uint32_t, int*) override { return win::S_OK; }
  win::HRESULT RemoveWhiteListByPid(std::uint32_t, std::uint32_t) override { return win::S_OK; }
  win::HRESULT SetFeatureSwitch(std::uint32_t, int) override { return win::S_OK; }
  win::HRESULT SetModuleProtect(const void*, std::uint32_t, std::uint32_t) override { return win::S_OK; }
};

class NullDriverClient : public TCOMIUnknown<DriverOperationDefaults> {
 public:
  explicit NullDriverClient(int os_bits) : os_bits_(os_bits) {}

  int os_bits() const { return os_bits_; }

 private:
  const int os_bits_;
};
