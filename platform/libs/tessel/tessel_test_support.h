// Test helper of the Tessel stand-in's tests: writes and reads whole files of the current
// machine through its Win32 calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/files.h"
#include "platform/win/files_test_support.h"
#include "platform/win/handles.h"

namespace tessel_testing {

inline void WriteBytes(const std::u16string& path, const std::vector<std::uint8_t>& bytes) {
  win_testing::WriteMachineFile(path, bytes);
}

inline void WriteText(const std::u16string& path, const std::string& text) {
  WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The file's bytes, or an empty string when it cannot be opened.
inline std::string ReadText(const std::u16string& path) {
  win::HANDLE f = win::CreateFileW(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                   nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == win::INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buffer[4096];
  win::DWORD done = 0;
  while (win::ReadFile(f, buffer, sizeof buffer, &done, nullptr) && done > 0) out.append(buffer, done);
  win::CloseHandle(f);
  return out;
}

inline void MakeFolder(const std::u16string& path) { win::CreateDirectoryW(path.c_str(), nullptr); }

}  // namespace tessel_testing
