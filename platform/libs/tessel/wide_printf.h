// The wide printf formatter behind ORVLogV: Windows wide-printf conversions on char16_t text,
// with the argument widths of the 32-bit Windows ABI the callers are written for.
#pragma once

#include <cstdarg>
#include <string>

namespace tessel {

// Formats `format` with the arguments of `args`, as the Windows wide printf functions do:
// - %s, %ls, %ws: a char16_t text; %hs, %S: a char text (UTF-8); a null text gives "(null)";
// - %c, %lc, %wc: a char16_t unit passed as int; %hc, %C: a char;
// - %d, %i, %u, %x, %X, %o; "l" and "I32" keep them 32-bit (long is 32 bits on Windows),
//   "ll" and "I64" make them 64-bit, "I", "z" and "t" pointer-sized; "h" and "hh" narrow them;
// - %p: a pointer in upper-case hexadecimal; %%: a percent sign;
// - flags "-", "0", "+", " ", "#", a width and a precision, each also as "*".
// Anything else (%n among them: nothing is ever written through an argument) is copied as it
// stands without taking an argument. A null format gives an empty text.
std::u16string FormatWideV(const char16_t* format, va_list args);

}  // namespace tessel
