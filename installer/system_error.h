// The system's text for an error code, as Gantry's log lines carry it.
#pragma once

#include <string>

#include "platform/win/types.h"

namespace gantry {

// FormatMessageW from the system table, language 1033, at most 260 characters, with every
// "\r\n" removed; empty for a code the table does not hold.
std::u16string FormatSystemError(win::DWORD code);

}  // namespace gantry
