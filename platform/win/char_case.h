// CharLowerBuffW: the system's Unicode lower-casing of a buffer in place.
#pragma once

#include "platform/win/types.h"

namespace win {

// Lowers the `length` units of `text` in place by simple Unicode case mapping (not only A to Z;
// surrogate units are left as they are) and returns `length`; 0 for a null text.
DWORD CharLowerBuffW(LPWSTR text, DWORD length);

}  // namespace win
