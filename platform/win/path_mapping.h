// Windows path texts parsed as the Win32 layer normalises them: a drive letter and its name
// components, or a device name. The checks here keep every accepted path inside its drive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace win {

struct WindowsPath {
  enum class Kind { kDrive, kDevice };
  Kind kind = Kind::kDrive;
  char16_t drive = u'C';                   // upper case, kDrive only
  std::vector<std::u16string> components;  // never empty texts, never "." or ".."
  bool trailing_separator = false;         // the text ended in a separator: a folder is meant
  bool verbatim = false;                   // given with the "\\?\" prefix
  std::u16string device;                   // kDevice: the name after "\\.\" (and "Global\")

  // "C:\a\b", "C:\" for the root, "\\.\NAME" for a device.
  std::u16string Text() const;
};

// Parses `text` the way Win32 turns a DOS path into a full path:
// - "/" is a separator like "\" (not after the verbatim prefix "\\?\", which is taken as is);
// - "X:\..." is absolute; "\..." is rooted on the drive of `current_directory`; "X:name" and
//   relative texts are resolved against `current_directory` (a full drive path) when X is its
//   drive, else against X's root;
// - "." components drop out, ".." removes the component before it, and trailing dots and blanks
//   of a component are stripped (not for verbatim paths);
// - "\\.\NAME" and "\\.\Global\NAME" name a device (Kind::kDevice).
// Errors, never a path outside the drive:
//   ERROR_PATH_NOT_FOUND  an empty text, or ".." climbing above the drive's root;
//   ERROR_INVALID_NAME    a NUL, a control character or one of < > : " | ? *, a component that is
//                         a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any
//                         extension), only dots and blanks, longer than 255 units, a bad drive
//                         letter, or "." / ".." in a verbatim path;
//   ERROR_BAD_NETPATH     UNC and other network paths ("\\server\share", "\\?\UNC\...");
//   ERROR_FILENAME_EXCED_RANGE  more than 32767 units.
DWORD ParseWindowsPath(std::u16string_view text, std::u16string_view current_directory, WindowsPath* out);

// True when `name` is one of the reserved device names, with or without an extension.
bool IsReservedDeviceName(std::u16string_view name);

}  // namespace win
