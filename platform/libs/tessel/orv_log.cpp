#include "platform/libs/tessel/orv_log.h"

#include <cstdarg>
#include <string>

#include "platform/libs/tessel/tessel_settings.h"
#include "platform/libs/tessel/wide_printf.h"
#include "platform/win/machine.h"

int ORVLogV(win::LPCWSTR tag, win::LPCWSTR format, ...) {
  // The installer logs from its exit clean-up too; with no machine left the line has nowhere to go.
  win::Machine* machine = win::CurrentMachinePtr();
  if (machine == nullptr || format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  std::u16string text = tessel::FormatWideV(format, args);
  va_end(args);
  tessel::AppendLogLine(*machine, {tag != nullptr ? std::u16string(tag) : std::u16string(), std::move(text)});
  return 1;
}
