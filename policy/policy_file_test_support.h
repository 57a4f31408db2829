// For tests and fuzz targets of the policy loaders: puts a policy file where ReadPolicyFile looks
// for it, "<program folder>\antivirus\<name>" on the current machine.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/known_folders.h"

namespace policy_testing {

// Makes the folder as needed and replaces the file with `size` bytes; false when it cannot be
// written whole.
inline bool PutPolicyFile(const std::u16string& name, const void* bytes, std::size_t size) {
  const std::u16string folder = win::ProductProgramFolder() + u"antivirus";
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == u'\\') win::CreateDirectoryW(folder.substr(0, i).c_str(), nullptr);
  }
  const std::u16string path = folder + u"\\" + name;
  win::HANDLE h = win::CreateFileW(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  win::DWORD written = 0;
  const bool ok = win::WriteFile(h, bytes, static_cast<win::DWORD>(size), &written, nullptr) && written == size;
  win::CloseHandle(h);
  return ok;
}

}  // namespace policy_testing
