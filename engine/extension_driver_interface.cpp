#include "engine/extension_driver_interface.h"

#include <mutex>

void ExtensionDriverInterface::Attach(ISpecialPolicyDriverInterface* target) {
  std::unique_lock<std::shared_mutex> hold(mu_);
  target_ = target;
}

int ExtensionDriverInterface::IsKnownDriverKind(int kind) {
  std::shared_lock<std::shared_mutex> hold(mu_);
  return target_ != nullptr ? target_->IsKnownDriverKind(kind) : 0;
}

win::HRESULT ExtensionDriverInterface::SendBlock839(const void* buffer, std::uint32_t size, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SendBlock839(buffer, size, status); });
}

win::HRESULT ExtensionDriverInterface::SendTriple840(const std::uint32_t triple[3], int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SendTriple840(triple, status); });
}

win::HRESULT ExtensionDriverInterface::Init(std::uint32_t reserved) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->Init(reserved); });
}

win::HRESULT ExtensionDriverInterface::Uninit(std::uint32_t reserved) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->Uninit(reserved); });
}

win::HRESULT ExtensionDriverInterface::LoadDrivers(int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->LoadDrivers(status); });
}

win::HRESULT ExtensionDriverInterface::UnloadDrivers(int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->UnloadDrivers(status); });
}

win::HRESULT ExtensionDriverInterface::SetEventSink(IRKKPNOTIFYCALLBACK* sink, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SetEventSink(sink, status); });
}

win::HRESULT ExtensionDriverInterface::StartEvents(int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->StartEvents(status); });
}

win::HRESULT ExtensionDriverInterface::StopEvents(int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->StopEvents(status); });
}

win::HRESULT ExtensionDriverInterface::SetMonitorFlags(const std::uint32_t flags[3], int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SetMonitorFlags(flags, status); });
}

win::HRESULT ExtensionDriverInterface::SendRoutedDword(std::uint32_t value, DriverCallRecord* record, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SendRoutedDword(value, record, status); });
}

win::HRESULT ExtensionDriverInterface::AddRulePath(const char16_t* path, DriverCallRecord* record, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->AddRulePath(path, record, status); });
}

win::HRESULT ExtensionDriverInterface::SendDword80B(std::uint32_t value, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SendDword80B(value, status); });
}

win::HRESULT ExtensionDriverInterface::SendPath805(const char16_t* path, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SendPath805(path, status); });
}

win::HRESULT ExtensionDriverInterface::AddSubjectOnlyRulePath(const char16_t* path, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->AddSubjectOnlyRulePath(path, status); });
}

win::HRESULT ExtensionDriverInterface::SendRoutedPath811(const char16_t* path, DriverCallRecord* record, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SendRoutedPath811(path, record, status); });
}

win::HRESULT ExtensionDriverInterface::SendPath812(const char16_t* path, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SendPath812(path, status); });
}

win::HRESULT ExtensionDriverInterface::SendPath813(const char16_t* path, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SendPath813(path, status); });
}

win::HRESULT ExtensionDriverInterface::SendPath814(const char16_t* path, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SendPath814(path, status); });
}

win::HRESULT ExtensionDriverInterface::AddRegistryRule(const char16_t* path1, const char16_t* path2,
                                                       const std::uint32_t pair[2], DriverCallRecord* record,
                                                       int* status) {
  return Forward(
      [&](ISpecialPolicyDriverInterface* t) { return t->AddRegistryRule(path1, path2, pair, record, status); });
}

win::HRESULT ExtensionDriverInterface::SendPathPair816(const char16_t* path1, const char16_t* path2, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SendPathPair816(path1, path2, status); });
}

win::HRESULT ExtensionDriverInterface::SetDriverState(std::uint32_t value, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SetDriverState(value, status); });
}

win::HRESULT ExtensionDriverInterface::QueryDriverState(std::uint32_t* out, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->QueryDriverState(out, status); });
}

win::HRESULT ExtensionDriverInterface::KernelRegistryPathToUser(char16_t* path) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->KernelRegistryPathToUser(path); });
}

win::HRESULT ExtensionDriverInterface::SplitRegistryRoot(const char16_t* path, std::uint32_t* key,
                                                         const char16_t** rest) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SplitRegistryRoot(path, key, rest); });
}

win::HRESULT ExtensionDriverInterface::AddProcessEntry(const std::uint8_t entry[8], int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->AddProcessEntry(entry, status); });
}

win::HRESULT ExtensionDriverInterface::SetFilePrivilegeTable(const void* buffer, std::uint32_t size, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SetFilePrivilegeTable(buffer, size, status); });
}

win::HRESULT ExtensionDriverInterface::AddFileMonitorItem(const std::uint8_t item[530], int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->AddFileMonitorItem(item, status); });
}

win::HRESULT ExtensionDriverInterface::ReadDriverData(std::uint32_t size, void* buffer, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->ReadDriverData(size, buffer, status); });
}

win::HRESULT ExtensionDriverInterface::AddMonitorRules(std::uint32_t group_type, const void* buffer, std::uint32_t size,
                                                       int* status) {
  return Forward(
      [&](ISpecialPolicyDriverInterface* t) { return t->AddMonitorRules(group_type, buffer, size, status); });
}

win::HRESULT ExtensionDriverInterface::AddWhiteList(const void* buffer, std::uint32_t size, int* status) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->AddWhiteList(buffer, size, status); });
}

win::HRESULT ExtensionDriverInterface::RemoveWhiteListByPid(std::uint32_t pid, std::uint32_t value) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->RemoveWhiteListByPid(pid, value); });
}

win::HRESULT ExtensionDriverInterface::SetFeatureSwitch(std::uint32_t id, int on) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SetFeatureSwitch(id, on); });
}

win::HRESULT ExtensionDriverInterface::SetModuleProtect(const void* record, std::uint32_t size, std::uint32_t kind) {
  return Forward([&](ISpecialPolicyDriverInterface* t) { return t->SetModuleProtect(record, size, kind); });
}
