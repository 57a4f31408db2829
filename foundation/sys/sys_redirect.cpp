#include "foundation/sys/sys_redirect.h"

#include <array>
#include <mutex>

#include "foundation/text/ascii_case.h"
#include "platform/win/known_folders.h"
#include "platform/win/modules.h"

namespace {

constexpr std::u16string_view kSystem32 = u"system32";
constexpr std::u16string_view kSysnative = u"Sysnative";

std::u16string Folder(win::UINT (*read)(win::LPWSTR, win::UINT)) {
  std::array<char16_t, win::MAX_PATH> folder{};
  const win::UINT n = read(folder.data(), win::MAX_PATH);
  if (n == 0 || n >= win::MAX_PATH) return {};
  return std::u16string(folder.data(), n);
}

// Replaces the component of `from_folder` (which ends "\<from>\") at the head of `path` by `to`.
int Rewrite(char16_t* path, std::size_t capacity, const std::u16string& from_folder, std::u16string_view to) {
  if (path == nullptr || from_folder.size() < 2) return 0;
  const std::size_t length = std::char_traits<char16_t>::length(path);
  if (!KVStringUtils::AsciiStartsWithNoCase(std::u16string_view(path, length), from_folder)) return 0;
  const std::size_t end = from_folder.size() - 1;  // the folder's trailing backslash
  const std::size_t start = from_folder.find_last_of(u'\\', end - 1) + 1;
  const std::size_t new_length = length - (end - start) + to.size();
  if (new_length + 1 > capacity) return 0;
  std::u16string rewritten(path, start);
  rewritten.append(to);
  rewritten.append(path + end, length - end);
  rewritten.copy(path, new_length);
  path[new_length] = 0;
  return 1;
}

using Wow64Disable = win::BOOL (*)(win::PVOID*);
using Wow64Revert = win::BOOL (*)(win::PVOID);

struct RedirectionEntries {
  Wow64Disable disable = nullptr;
  Wow64Revert revert = nullptr;
};

const RedirectionEntries& Entries() {
  static std::once_flag once;
  static RedirectionEntries entries;
  std::call_once(once, [] {
    const win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32.dll");
    if (kernel32 == nullptr) return;
    entries.disable = reinterpret_cast<Wow64Disable>(win::GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"));
    entries.revert = reinterpret_cast<Wow64Revert>(win::GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection"));
  });
  return entries;
}

}  // namespace

int CSysRedirect::Init(std::uint32_t is_64bit) {
  is_64bit_ = is_64bit;
  const std::u16string windows = Folder(&win::GetWindowsDirectoryW);
  regedit_ = windows.empty() ? std::u16string() : windows + u"\\regedit.exe";
  system32_.clear();
  sysnative_.clear();
  const std::u16string system = Folder(&win::GetSystemDirectoryW);
  if (system.size() > kSystem32.size()) {
    system32_ = system + u"\\";
    sysnative_ = system.substr(0, system.size() - kSystem32.size()) + std::u16string(kSysnative) + u"\\";
  }
  return 1;
}

int CSysRedirect::System32ToSysnative(char16_t* path, std::size_t capacity) {
  if (is_64bit_ == 0) return 0;
  return Rewrite(path, capacity, system32_, kSysnative);
}

int CSysRedirect::SysnativeToSystem32(char16_t* path, std::size_t capacity) {
  if (is_64bit_ == 0) return 0;
  return Rewrite(path, capacity, sysnative_, u"System32");
}

bool DisableFsRedirection(void** saved) {
  const RedirectionEntries& e = Entries();
  return e.disable != nullptr && e.disable(saved) != 0;
}

bool RevertFsRedirection(void* saved) {
  const RedirectionEntries& e = Entries();
  return e.revert != nullptr && e.revert(saved) != 0;
}

bool IsRedirectedRegeditPath(const std::u16string& path) {
  const CSysRedirect* r = CSysRedirect::Instance();
  return r->is_64bit() != 0 && !r->regedit_path().empty() && KVStringUtils::AsciiEqualNoCase(path, r->regedit_path());
}
