// TEMPORARY local fallback for the two folder queries of the common-utility library, until its
// stand-in exists: the answers are read from the machine's own known folders, as the stand-in
// will read them.
#pragma once

#include <string>

#include "platform/win/file_system.h"
#include "platform/win/known_folders.h"

namespace tessel_fallback {

// The product's program folder, with a trailing backslash.
inline std::u16string GetAppFolder() { return win::ProductProgramFolder(); }
// The program-data folder.
inline std::u16string GetProgramDataFolder() {
  return win::KnownFolderPath(win::KnownFolder::kProgramData);
}

}  // namespace tessel_fallback
