// Conversions between UTF-16 and the machine's byte code pages, as MultiByteToWideChar and
// WideCharToMultiByte do them: CP_UTF8 through the project's codec, numbered pages through iconv.
#pragma once

#include "platform/win/types.h"

namespace win {

constexpr UINT CP_ACP = 0;         // the machine's active code page (settings().active_code_page)
constexpr UINT CP_OEMCP = 1;       // the machine's OEM code page (settings().oem_code_page)
constexpr UINT CP_THREAD_ACP = 3;  // the calling thread's page: the active one here
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x1;       // the default composition; accepted, no effect
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;  // accepted; the tables never map by best fit

// Bytes to UTF-16. `cb` is the byte count, or -1 for a NUL-terminated input whose terminator is
// converted too. With `cch` 0 returns the units needed; otherwise writes them and returns their
// count. Failure returns 0 with the last error: ERROR_INVALID_PARAMETER for a null input, a count
// of 0 or below -1, a null output with a non-zero `cch`, or a code page the machine does not
// know; ERROR_INVALID_FLAGS for flags other than MB_PRECOMPOSED (none at all for CP_UTF8);
// ERROR_INSUFFICIENT_BUFFER when `cch` is too small (the units that fit are written).
// A byte sequence the page does not define becomes "?". Safe from any thread.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int cb, LPWSTR dst, int cch);

// UTF-16 to bytes. `cch` is the unit count, or -1 for a NUL-terminated input whose terminator is
// converted too. With `cb` 0 returns the bytes needed; otherwise writes them and returns their
// count. A character the page cannot represent (also a surrogate without its partner) becomes
// `default_char` (first byte of it; "?" when null) and sets *used_default_char; for CP_UTF8 both
// must be null and such a surrogate becomes U+FFFD. Failures as for MultiByteToWideChar
// (flags: WC_NO_BEST_FIT_CHARS or none; none at all for CP_UTF8). Safe from any thread.
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int cch, LPSTR dst, int cb,
                        LPCSTR default_char, BOOL* used_default_char);

// The machine's active (ANSI) and OEM code pages.
UINT GetACP();
UINT GetOEMCP();

}  // namespace win
