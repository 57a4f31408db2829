#include "installer/log_text.h"

#include <cstdarg>

#include "platform/libs/tessel/orv_log.h"
#include "platform/libs/tessel/wide_printf.h"

namespace gantry {

std::u16string FormatText(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = tessel::FormatWideV(format, args);
  va_end(args);
  return text;
}

void LogText(const char16_t* tag, const std::u16string& text) { ORVLogV(tag, u"%s", text.c_str()); }

}  // namespace gantry
