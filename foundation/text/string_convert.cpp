/*
 * Converts between UTF-16 and byte code pages in two passes. A first converter call without a
 * buffer asks for the size, and a second fills a string of exactly that size. WStringToAnsi goes
 * through WStringToMultiByte and drops its bool, so its callers see a failure as an empty text.
 */
#include "foundation/text/string_convert.h"

#include <new>

#include "platform/win/code_page.h"

namespace KVStringUtils {

bool WStringToMultiByte(const std::u16string& text, std::string& out, win::UINT code_page) {
  out.clear();
  try {
    // Length -1 reads up to the terminator and counts it, so an empty text needs 1 and 0 can only
    // mean failure.
    const int needed = win::WideCharToMultiByte(code_page, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return false;
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    const int written =
        win::WideCharToMultiByte(code_page, 0, text.c_str(), -1, bytes.data(), needed, nullptr, nullptr);
    if (written <= 0) return false;
    bytes.resize(static_cast<std::size_t>(written) - 1);  // drop the converted terminator
    out = std::move(bytes);
    return written == needed;
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
}

std::string WStringToAnsi(const std::u16string& text) {
  std::string out;
  WStringToMultiByte(text, out, win::CP_ACP);
  return out;
}

std::u16string AnsiToWString(const char* text) {
  if (!text) return {};
  try {
    const int needed = win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, nullptr, 0);
    if (needed <= 0) return {};
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    const int written = win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, out.data(), needed);
    if (written <= 0) return {};
    out.resize(static_cast<std::size_t>(written) - 1);
    return out;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace KVStringUtils
