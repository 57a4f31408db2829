#include "installer/system_error.h"

#include "platform/win/format_message.h"

namespace gantry {

std::u16string FormatSystemError(win::DWORD code) {
  char16_t buffer[win::MAX_PATH] = {};
  const win::DWORD n = win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS,
                                           nullptr, code, win::MAKELANGID(win::LANG_ENGLISH, win::SUBLANG_ENGLISH_US),
                                           buffer, win::MAX_PATH, nullptr);
  std::u16string text(buffer, n);
  for (std::size_t at = text.find(u"\r\n"); at != std::u16string::npos; at = text.find(u"\r\n", at)) {
    text.erase(at, 2);
  }
  return text;
}

}  // namespace gantry
