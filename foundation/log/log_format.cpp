#include "foundation/log/log_format.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/libs/tessel/wide_printf.h"
#include "platform/win/code_page.h"

namespace logging {

void FormatWideMessage(char16_t* out, const char16_t* format, va_list args) {
  const std::u16string text = format ? tessel::FormatWideV(format, args) : std::u16string();
  std::size_t n = std::min(text.size(), kMessageUnits - 1);
  // Never end inside a surrogate pair.
  if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

void FormatNarrowMessage(char16_t* out, const char* format, va_list args) {
  char narrow[kMessageUnits] = {};
  if (format) std::vsnprintf(narrow, sizeof(narrow), format, args);
  narrow[kMessageUnits - 1] = 0;
  const int units = win::MultiByteToWideChar(win::CP_ACP, 0, narrow, -1, out,
                                             static_cast<int>(kMessageUnits));
  if (units <= 0) out[0] = 0;
  out[kMessageUnits - 1] = 0;
}

}  // namespace logging
