/*
 * Reads, sets and expands environment variables, which the current machine's file system object
 * holds. Failures go to the last error, with 0 or FALSE returned.
 */
#include "platform/win/environment.h"

#include <algorithm>

#include "platform/win/file_system.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string value;
  if (DWORD e = CurrentMachine().files().GetVariable(name, &value)) {
    SetLastError(e);
    return 0;
  }
  // The size includes the terminator only when the buffer is too small: for "abc", size 3 returns
  // 4 and copies nothing, while size 4 copies and returns 3.
  if (!buffer || size < value.size() + 1) return static_cast<DWORD>(value.size() + 1);
  std::copy(value.begin(), value.end(), buffer);
  buffer[value.size()] = 0;
  // An empty value returns 0 just as a failure does; the cleared last error tells them apart.
  if (value.empty()) SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(value.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Null and an empty string stay distinct: null is passed on as a null pointer.
  const std::u16string v = value ? std::u16string(value) : std::u16string();
  if (DWORD e = CurrentMachine().files().SetVariable(name, value ? &v : nullptr)) {
    SetLastError(e);
    return FALSE;
  }
  return TRUE;
}

std::u16string ExpandEnvironmentText(std::u16string_view s) {
  FileSystem& files = CurrentMachine().files();
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != u'%') {
      out += s[i++];
      continue;
    }
    const std::size_t close = s.find(u'%', i + 1);
    if (close == std::u16string_view::npos) {  // no closing "%": the rest is text
      out.append(s.substr(i));
      break;
    }
    std::u16string value;
    const std::u16string name(s.substr(i + 1, close - i - 1));
    // Inserted values are not scanned again. With only B set, "%A%B%" keeps "%A", then expands
    // "%B%".
    if (!name.empty() && files.GetVariable(name, &value) == ERROR_SUCCESS) {
      out += value;
      i = close + 1;
    } else {
      // "%NAME" is copied and the closing "%" is looked at again as an opening one.
      out.append(s.substr(i, close - i));
      i = close;
    }
  }
  return out;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string out = ExpandEnvironmentText(source);
  const DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (destination && size >= needed) {
    std::copy(out.begin(), out.end(), destination);
    destination[out.size()] = 0;
  }
  // Returned whether or not the text was copied, so a result above `size` means the destination
  // was left untouched.
  return needed;
}

}  // namespace win
