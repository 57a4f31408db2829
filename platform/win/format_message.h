// FormatMessageW over the system's message table: the English (language 1033) texts of the
// error codes that the system meets, each ended by "\r\n" as Windows writes them.
#pragma once

#include <cstdarg>

#include "platform/win/types.h"

namespace win {

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD LANG_ENGLISH = 0x09;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr WORD SUBLANG_ENGLISH_US = 0x01;
constexpr DWORD MAKELANGID(WORD primary, WORD sub) { return static_cast<DWORD>((sub << 10) | primary); }

constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;

// Only the system table is simulated: `flags` must hold FORMAT_MESSAGE_FROM_SYSTEM (with
// FORMAT_MESSAGE_IGNORE_INSERTS; inserts such as "%1" are then copied as they stand) and neither
// FORMAT_MESSAGE_ALLOCATE_BUFFER nor another source (ERROR_INVALID_PARAMETER). `language` is 0
// or 1033 (ERROR_RESOURCE_LANG_NOT_FOUND otherwise). The number of units written without the
// terminator; 0 with ERROR_MR_MID_NOT_FOUND for a code the table does not hold, with
// ERROR_INSUFFICIENT_BUFFER when the text and its terminator do not fit in `size` units.
// `source` and `args` are not read. Thread-safe.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language, LPWSTR buffer,
                     DWORD size, va_list* args);

}  // namespace win
