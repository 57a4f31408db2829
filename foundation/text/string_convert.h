// Conversions between UTF-16 text and the machine's byte code pages (the ANSI page CP_ACP and
// numbered pages), through the platform's WideCharToMultiByte and MultiByteToWideChar.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace KVStringUtils {

// `text` (up to its first NUL) in `code_page` into `out`. True when the whole text converted:
// the converter's byte count for the text with its terminator equals the count it wrote.
// Characters the page lacks become "?" and still count as converted. False (with `out` empty)
// for an unknown code page or when memory runs out.
bool WStringToMultiByte(const std::u16string& text, std::string& out, win::UINT code_page);

// `text` in the ANSI code page; empty when it cannot be converted.
std::string WStringToAnsi(const std::u16string& text);

// A NUL-terminated ANSI text as UTF-16; null or an unconvertible text gives an empty string.
std::u16string AnsiToWString(const char* text);

// A copy of `text`.
inline std::u16string CopyWString(std::u16string_view text) { return std::u16string(text); }

}  // namespace KVStringUtils
