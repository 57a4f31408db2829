// Placeholder expansion of the common-utility library: every occurrence of a placeholder such
// as "{MODULEDIR}" in a text replaced, within the destination's size.
#pragma once

#include "platform/win/types.h"

namespace utils {

// Writes `source` with every occurrence of `pattern` (compared exactly, case-sensitive) replaced
// by `replacement` into `dest`, which holds `size` characters with its terminator; a longer
// result is cut to size - 1 characters. `dest` may be `source` (the text is built aside first).
// A text without the pattern, or an empty pattern, is copied unchanged; a null replacement
// counts as empty. Returns TRUE when the whole result fitted, FALSE when it was cut or an
// argument is unusable (null source, dest or pattern, size 0: `dest` is then left alone).
win::BOOL ExpandPatternStringW(win::LPCWSTR source, win::LPWSTR dest, win::DWORD size, win::LPCWSTR pattern,
                               win::LPCWSTR replacement);

}  // namespace utils
