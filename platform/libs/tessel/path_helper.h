// The product's folders as the common-utility library gives them: the program folder, the
// application-data folder and the program-data folder of the current machine.
#pragma once

#include "platform/win/types.h"

namespace fshelper {

// Each answer is a NUL-terminated text that stays valid for the process's life (texts are kept
// once per distinct value, never freed), read from the current machine on every call. An empty
// text when there is no current machine or it cannot answer. Thread-safe.
class PathHelper {
 public:
  // The product's program folder, ending with a backslash ("C:\Program Files\Varnholt\").
  static win::LPCWSTR GetAppFolder();
  // The application-data folder, ending with a backslash.
  static win::LPCWSTR GetAppDataFolder();
  // The program-data folder, without a trailing backslash ("C:\ProgramData"); callers join
  // names to it with PathCombineW.
  static win::LPCWSTR GetProgramDataFolder();
};

}  // namespace fshelper
