#include <cstdarg>

#include "foundation/log/log_base.h"
#include "foundation/log/log_format.h"

int LogView::LogW(std::uint32_t, std::uint32_t, const char16_t* format, ...) {
  char16_t message[logging::kMessageUnits];
  va_list args;
  va_start(args, format);
  logging::FormatWideMessage(message, format, args);
  va_end(args);
  return 1;
}

int LogView::LogA(std::uint32_t, std::uint32_t, const char* format, ...) {
  char16_t message[logging::kMessageUnits];
  va_list args;
  va_start(args, format);
  logging::FormatNarrowMessage(message, format, args);
  va_end(args);
  return 1;
}
