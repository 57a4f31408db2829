// Placeholder of the common-utility library services that the policy loader and the filter
// lists use, until the Tessel stand-in lands: the program folder is the machine's own
// ("program_folder" of the profile, what the stand-in is to answer), the file size is read from
// the machine, and no file-information string is known (KVGetFileInformation answers 0, so
// fileInfoFilter lists decide nothing).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/known_folders.h"

namespace pending {

// fshelper::PathHelper::GetAppFolder: the program folder with its trailing backslash.
inline std::u16string ProgramFolder() { return win::ProductProgramFolder(); }

// fshelper::filehelper::KVGetFileInformation (path, three 260-unit buffers): 0, nothing known.
inline int KVGetFileInformation(const char16_t* /*path*/, char16_t* /*info*/, char16_t* /*second*/,
                                char16_t* /*third*/) {
  return 0;
}

// fshelper::filehelper::KVGetFileSizeEx: the size in bytes, 0 when the file cannot be read.
inline std::uint64_t KVGetFileSizeEx(const char16_t* path) {
  win::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!win::GetFileAttributesExW(path, win::GetFileExInfoStandard, &data)) return 0;
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

}  // namespace pending
