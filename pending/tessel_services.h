// Placeholder of the common-utility library services that the rule list and the object records
// use: the program folder (the machine's product program folder), the pattern expansion (every occurrence of the placeholder replaced,
// exactly as written, the result cut to the buffer), and the file queries (size, times, PE
// test) with the existence test and long-name lookup beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win/files.h"
#include "platform/win/known_folders.h"
#include "platform/win/version_info.h"

namespace pending {

// The program folder with its trailing backslash, or empty when the machine does not say.
inline std::u16string GetAppFolder() { return win::ProductProgramFolder(); }

// `text` with every `placeholder` replaced by `replacement`, cut to `size` - 1 characters.
inline std::u16string ExpandPatternStringW(const std::u16string& text, std::size_t size,
                                           const std::u16string& placeholder,
                                           const std::u16string& replacement) {
  std::u16string out;
  if (placeholder.empty()) {
    out = text;
  } else {
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(placeholder, from)) != std::u16string::npos;
         from = at + placeholder.size()) {
      out.append(text, from, at - from);
      out += replacement;
    }
    out.append(text, from, std::u16string::npos);
  }
  if (size != 0 && out.size() > size - 1) out.resize(size - 1);
  return out;
}

inline bool FileExists(const std::u16string& path) {
  return win::GetFileAttributesW(path.c_str()) != win::INVALID_FILE_ATTRIBUTES;
}
inline bool KVIsPEFile(const std::u16string& path) { return win::IsPortableExecutableFile(path.c_str()); }
// Size in bytes (the low 32 bits); 0 when the file cannot be read.
inline std::uint32_t KVGetFileSizeEx(const std::u16string& path) {
  win::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!win::GetFileAttributesExW(path.c_str(), win::GetFileExInfoStandard, &data)) return 0;
  return data.nFileSizeLow;
}
inline bool KVGetFileTimeFlex(const std::u16string& path, win::FILETIME* created, win::FILETIME* accessed,
                              win::FILETIME* written) {
  win::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!win::GetFileAttributesExW(path.c_str(), win::GetFileExInfoStandard, &data)) return false;
  *created = data.ftCreationTime;
  *accessed = data.ftLastAccessTime;
  *written = data.ftLastWriteTime;
  return true;
}
inline bool GetLongPathName(const std::u16string& path, std::u16string* out) {
  char16_t buffer[win::MAX_PATH + 1] = {};
  const win::DWORD n = win::GetLongPathNameW(path.c_str(), buffer, win::MAX_PATH + 1);
  if (n == 0 || n > win::MAX_PATH) return false;
  *out = buffer;
  return true;
}

}  // namespace pending
