// Test support for files on the simulated machine: making a folder with the folders above it,
// and writing a file's bytes, failing the test when the machine refuses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/files.h"

namespace win_testing {

// Creates `folder` (a full path) and every folder above it on the current machine; those that
// are there already stay.
inline void CreateMachineFolders(const std::u16string& folder) {
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == u'\\') win::CreateDirectoryW(folder.substr(0, i).c_str(), nullptr);
  }
}

// Writes `bytes` as the current machine's file `path`, replacing what was there.
inline void WriteMachineFile(const std::u16string& path, std::string_view bytes) {
  win::HANDLE h = win::CreateFileW(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE) << "cannot create the file";
  win::DWORD written = 0;
  const bool wrote = win::WriteFile(h, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr);
  win::CloseHandle(h);
  ASSERT_TRUE(wrote);
  ASSERT_EQ(written, bytes.size());
}

inline void WriteMachineFile(const std::u16string& path, const std::vector<std::uint8_t>& bytes) {
  WriteMachineFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace win_testing
