#include "foundation/sys/process_query_setup.h"

#include <array>
#include <memory>

#include "platform/win/modules.h"
#include "platform/win/os_version.h"

namespace {

template <class F>
F Find(win::HMODULE module, const char* name) {
  return module == nullptr ? nullptr : reinterpret_cast<F>(win::GetProcAddress(module, name));
}

std::unique_ptr<ProcessQuerySetup>& ProcessSetup() {
  static std::unique_ptr<ProcessQuerySetup> setup = std::make_unique<ProcessQuerySetup>();
  return setup;
}

}  // namespace

const ProcessQuerySetup::Facts& ProcessQuerySetup::Get() {
  std::call_once(once_, [this] {
    const win::HMODULE ntdll = win::GetModuleHandleW(u"ntdll.dll");
    const win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32.dll");
    facts_.is_wow64_process = Find<IsWow64ProcessFn>(kernel32, "IsWow64Process");
    facts_.query_thread = Find<QueryFn>(ntdll, "NtQueryInformationThread");
    win::BOOL wow64 = win::FALSE;
    if (facts_.is_wow64_process != nullptr && !facts_.is_wow64_process(win::GetCurrentProcess(), &wow64)) {
      wow64 = win::FALSE;
    }
    facts_.wow64 = wow64 != win::FALSE;
    if (facts_.wow64) {
      facts_.query = Find<QueryFn>(ntdll, "NtWow64QueryInformationProcess64");
      facts_.read64 = Find<Read64Fn>(ntdll, "NtWow64ReadVirtualMemory64");
      facts_.usable = ntdll != nullptr && facts_.query != nullptr && facts_.read64 != nullptr;
    } else {
      facts_.query = Find<QueryFn>(ntdll, "NtQueryInformationProcess");
      facts_.read32 = Find<Read32Fn>(ntdll, "NtReadVirtualMemory");
      facts_.usable = ntdll != nullptr && facts_.query != nullptr && facts_.read32 != nullptr;
    }
  });
  return facts_;
}

const ProcessQuerySetup::Facts& ProcessQueryFacts() { return ProcessSetup()->Get(); }

void ForgetProcessQueryFacts() { ProcessSetup() = std::make_unique<ProcessQuerySetup>(); }

std::uint64_t LoadLittleEndian(const std::uint8_t* bytes, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return v;
}

bool ReadOtherProcess(const ProcessQuerySetup::Facts& facts, win::HANDLE process, std::uint64_t address, void* buffer,
                      std::uint64_t size) {
  if (facts.wow64) {
    if (facts.read64 == nullptr) return false;
    win::DWORD64 read = 0;
    return facts.read64(process, address, buffer, size, &read) == win::STATUS_SUCCESS && read == size;
  }
  if (facts.read32 == nullptr || address > 0xFFFFFFFFu) return false;
  win::SIZE_T read = 0;
  return facts.read32(process, reinterpret_cast<win::PVOID>(static_cast<std::uintptr_t>(address)), buffer,
                      static_cast<win::SIZE_T>(size), &read) == win::STATUS_SUCCESS &&
         read == size;
}

bool QueryBasicInformation(const ProcessQuerySetup::Facts& facts, win::HANDLE process, std::uint64_t* peb,
                           std::uint64_t* parent_id) {
  if (facts.query == nullptr) return false;
  const std::size_t width = facts.wow64 ? 8 : 4;
  std::array<std::uint8_t, 48> info{};
  const win::ULONG length = static_cast<win::ULONG>(6 * width);
  win::ULONG returned = 0;
  if (facts.query(process, win::ProcessBasicInformation, info.data(), length, &returned) != win::STATUS_SUCCESS) {
    return false;
  }
  if (peb != nullptr) *peb = LoadLittleEndian(info.data() + width, width);
  if (parent_id != nullptr) *parent_id = LoadLittleEndian(info.data() + 5 * width, width);
  return true;
}
