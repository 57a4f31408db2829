// Test helpers of the path and process tests: files and folders on the current machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/handles.h"

namespace sys_testing {

// Creates every folder of `path`'s folder part, then the file with `bytes`.
inline bool MakeFile(const std::u16string& path, const std::vector<std::uint8_t>& bytes = {'x'}) {
  for (std::size_t slash = path.find(u'\\', 3); slash != std::u16string::npos; slash = path.find(u'\\', slash + 1)) {
    win::CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
  }
  const win::HANDLE f = win::CreateFileW(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                         win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == win::INVALID_HANDLE_VALUE) return false;
  win::DWORD written = 0;
  const bool ok = bytes.empty() || win::WriteFile(f, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written,
                                                  nullptr);
  win::CloseHandle(f);
  return ok;
}

}  // namespace sys_testing
