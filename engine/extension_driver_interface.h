// The driver interface that extension libraries are handed: it forwards every operation to the
// engine's driver manager while there is one, and answers E_FAIL (0 for IsKnownDriverKind) once
// Stop has freed it, so that a library that kept the pointer never reaches a freed manager.
#pragma once

#include <shared_mutex>

#include "drivers/driver_interface.h"

class ExtensionDriverInterface final : public ISpecialPolicyDriverInterface {
 public:
  ExtensionDriverInterface() = default;
  ~ExtensionDriverInterface() override = default;
  ExtensionDriverInterface(const ExtensionDriverInterface&) = delete;
  ExtensionDriverInterface& operator=(const ExtensionDriverInterface&) = delete;

  void Attach(ISpecialPolicyDriverInterface* target);
  // Waits for the operations in flight, then forwards nothing more.
  void Detach() { Attach(nullptr); }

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
  win::HRESULT SendRoutedPath811(const char16_t* path, DriverCallRecord* record, int* status) override;
  win::HRESULT SendPath812(const char16_t* path, int* status) override;
  win::HRESULT SendPath813(const char16_t* path, int* status) override;
  win::HRESULT SendPath814(const char16_t* path, int* status) override;
  win::HRESULT AddRegistryRule(const char16_t* path1, const char16_t* path2, const std::uint32_t pair[2],
                               DriverCallRecord* record, int* status) override;
  win::HRESULT SendPathPair816(const char16_t* path1, const char16_t* path2, int* status) override;
  win::HRESULT SetDriverState(std::uint32_t value, int* status) override;
  win::HRESULT QueryDriverState(std::uint32_t* out, int* status) override;
  win::HRESULT KernelRegistryPathToUser(char16_t* path) override;
  win::HRESULT SplitRegistryRoot(const char16_t* path, std::uint32_t* key, const char16_t** rest) override;
  win::HRESULT AddProcessEntry(const std::uint8_t entry[8], int* status) override;
  win::HRESULT SetFilePrivilegeTable(const void* buffer, std::uint32_t size, int* status) override;
  win::HRESULT AddFileMonitorItem(const std::uint8_t item[530], int* status) override;
  win::HRESULT ReadDriverData(std::uint32_t size, void* buffer, int* status) override;
  win::HRESULT AddMonitorRules(std::uint32_t group_type, const void* buffer, std::uint32_t size,
                               int* status) override;
  win::HRESULT AddWhiteList(const void* buffer, std::uint32_t size, int* status) override;
  win::HRESULT RemoveWhiteListByPid(std::uint32_t pid, std::uint32_t value) override;
  win::HRESULT SetFeatureSwitch(std::uint32_t id, int on) override;
  win::HRESULT SetModuleProtect(const void* record, std::uint32_t size, std::uint32_t kind) override;

 private:
  template <class Call>
  win::HRESULT Forward(Call call) {
    std::shared_lock<std::shared_mutex> hold(mu_);
    if (target_ == nullptr) return win::E_FAIL;
    return call(target_);
  }

  std::shared_mutex mu_;
  ISpecialPolicyDriverInterface* target_ = nullptr;
};
