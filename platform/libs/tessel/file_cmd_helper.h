// Command-line and process queries of the common-utility library: the executable named by a
// command line, a process's image path and command line, and the debug-privilege switch.
#pragma once

#include "platform/win/types.h"

// Sizes are in characters, terminator included. On failure the calls answer 0 with the last
// error set: ERROR_INVALID_PARAMETER for an unknown process (id 0 included) or unusable
// arguments, ERROR_INSUFFICIENT_BUFFER when a text does not fit (nothing is cut: a partial path
// could name another file), ERROR_FILE_NOT_FOUND when the process has no image path on record.
// All are thread-safe and read the current machine's process table.
class KVFileCmdHelper {
 public:
  // The executable's path from `command_line` (at most `length` characters are read): the text
  // between the quotes of a quoted first token; for an unquoted one, the shortest blank-ended
  // prefix that names an existing file (trying it with ".exe" too, as CreateProcessW does), or
  // the first blank-delimited token when none does. `reserved` and `reserved_size` are not read
  // (callers pass null and 0). Non-zero with the path in `path`.
  static win::BOOL KVGetPathFromCmdLine(win::LPCWSTR command_line, win::DWORD length, win::LPWSTR reserved,
                                        win::DWORD reserved_size, win::LPWSTR path, win::DWORD path_size);

  // The process's image path. A path inside the product's program folder is spelled as the
  // program folder is spelled (the folder part of its text replaced by the folder's own), so
  // that the callers' case-sensitive test for the folder holds for the product's processes.
  static win::BOOL KVGetProcessImgPath(win::DWORD process_id, win::LPWSTR path, win::DWORD path_size);

  // The process's command line and/or image path (a text not wanted is passed as null with size
  // 0). Non-zero when every text asked for was written; 0 when neither is asked for.
  static win::BOOL KVGetProcessCmdLineAndImgPathW(win::DWORD process_id, win::LPWSTR command_line,
                                                  win::DWORD command_line_size, win::LPWSTR image_path,
                                                  win::DWORD image_path_size);

  // Switches the debug privilege of the engine's process token on (non-zero) or off, counted:
  // the last switch off restores the state the first switch on found (tessel::SetDebugPrivilege).
  // Always TRUE.
  static win::BOOL KVEnableDebugPrivilege(win::BOOL enable);
};
