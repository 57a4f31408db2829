/*
 * Finds ntdll.dll by its full path in the system folder, so the library search order plays no
 * part, and keeps the module and the address of NtQueryInformationProcess for later use.
 */
#include "policy/nt_query_process_api.h"

#include <array>
#include <string>

#include "platform/win/known_folders.h"
#include "platform/win/modules.h"

void NtQueryProcessApi::Load() {
  entry = nullptr;
  module = nullptr;
  std::array<char16_t, win::MAX_PATH> folder{};
  const win::UINT n = win::GetSystemDirectoryW(folder.data(), win::MAX_PATH);
  // GetSystemDirectoryW gives 0 on failure and the size it needs when the buffer is too small, so
  // `n` is a text length only between those two.
  if (n == 0 || n >= win::MAX_PATH) return;
  std::u16string path(folder.data(), n);
  if (path.back() != u'\\') path += u'\\';
  path += u"ntdll.dll";
  if (path.size() >= win::MAX_PATH) return;
  module = win::LoadLibraryW(path.c_str());
  if (module != nullptr) entry = reinterpret_cast<void*>(win::GetProcAddress(module, "NtQueryInformationProcess"));
}

int NtQueryProcessApi::Unload() {
  if (module == nullptr) return 0;
  const int result = win::FreeLibrary(module);
  module = nullptr;
  return result;
}
