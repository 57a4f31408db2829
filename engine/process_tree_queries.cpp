// What the process tree asks the system about a process: its image path (snapshot entries) and
// its parent's id (created processes).
#include <algorithm>
#include <array>

#include "engine/process_tree.h"
#include "foundation/sys/process_hlp.h"
#include "platform/win/handles.h"
#include "platform/win/modules.h"
#include "platform/win/process_memory.h"
#include "platform/win/processes.h"

namespace {

// OS codes from which QueryFullProcessImageNameW exists; from 2 the device path is converted.
constexpr int kFullImageNameOs = 4;
constexpr int kImageFileNameOs = 2;

class ProcessHandle {
 public:
  ProcessHandle(std::uint32_t access, std::uint32_t process_id) : h_(win::OpenProcess(access, win::FALSE, process_id)) {}
  ~ProcessHandle() {
    if (h_ != nullptr) win::CloseHandle(h_);
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  win::HANDLE get() const { return h_; }

 private:
  win::HANDLE h_;
};

std::uint64_t LittleEndian(const std::uint8_t* bytes, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return v;
}

}  // namespace

void CHipsProcessTree::ResolveQueries() {
  const win::HMODULE ntdll = win::GetModuleHandleW(u"ntdll.dll");
  const char* name = is_64bit_ ? "NtWow64QueryInformationProcess64" : "NtQueryInformationProcess";
  query_information_ = ntdll == nullptr ? nullptr : reinterpret_cast<QueryInformationFn>(win::GetProcAddress(ntdll, name));
  query_full_name_ = nullptr;
  if (os_code_ >= kFullImageNameOs) {
    const win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32.dll");
    if (kernel32 != nullptr) {
      query_full_name_ =
          reinterpret_cast<QueryFullNameFn>(win::GetProcAddress(kernel32, "QueryFullProcessImageNameW"));
    }
  }
}

bool CHipsProcessTree::QueryImagePath(std::uint32_t process_id, char16_t* path) {
  // OS codes 0 and 1 (a Windows build the version table does not list) keep the snapshot's name.
  if (os_code_ < kImageFileNameOs) return false;
  ProcessHandle process(open_access_, process_id);
  if (process.get() == nullptr) return false;
  if (os_code_ < kFullImageNameOs) {
    char16_t device[kProcessTreePathChars + 1] = {};
    if (win::GetProcessImageFileNameW(process.get(), device, kProcessTreePathChars) == 0) return false;
    if (CHipsProcessHlp::Instance()->DevicePathToDosPath(device) == 0) return false;
    device[kProcessTreePathChars - 1] = 0;
    std::copy(device, device + kProcessTreePathChars, path);
    return true;
  }
  if (query_full_name_ == nullptr) return false;
  win::DWORD size = kProcessTreePathChars;
  return query_full_name_(process.get(), 0, path, &size) != win::FALSE && size > 0;
}

bool CHipsProcessTree::QueryParentId(std::uint32_t process_id, std::uint32_t* parent_id) {
  if (query_information_ == nullptr) return false;
  ProcessHandle process(open_access_, process_id);
  if (process.get() == nullptr) return false;
  // The basic information: 48 bytes in the 64-bit layout, 24 in the 32-bit one; the parent's id
  // is its sixth field.
  const std::size_t width = is_64bit_ ? 8 : 4;
  std::array<std::uint8_t, 48> info{};
  win::ULONG returned = 0;
  if (query_information_(process.get(), win::ProcessBasicInformation, info.data(),
                         static_cast<win::ULONG>(6 * width), &returned) != win::STATUS_SUCCESS) {
    return false;
  }
  *parent_id = static_cast<std::uint32_t>(LittleEndian(info.data() + 5 * width, width));
  return true;
}
