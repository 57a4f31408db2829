// Formatting of log messages into the logger's fixed 1024-unit message buffer.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace logging {

constexpr std::size_t kMessageUnits = 1024;

// Formats the wide printf `format` with `args` into `out` (kMessageUnits units), cut to 1023
// units and terminated. A null format gives an empty text.
void FormatWideMessage(char16_t* out, const char16_t* format, va_list args);
// Formats the narrow printf `format` with `args` into 1024 bytes (cut, terminated) and converts
// them from the ANSI code page into `out` (kMessageUnits units, terminated).
void FormatNarrowMessage(char16_t* out, const char* format, va_list args);

}  // namespace logging
