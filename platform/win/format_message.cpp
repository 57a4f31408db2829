/*
 * Looks up a system error code in a fixed table and writes its English text, a line break and a
 * terminator into the caller's buffer. FormatMessageW checks flags and buffer first, then
 * language, code and size, so the first failed check decides the last error. Nothing is written to
 * the buffer until all checks have passed.
 */
#include "platform/win/format_message.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/win/last_error.h"

namespace win {
namespace {

// The English texts of the system's message table for the codes that the system meets.
const std::unordered_map<DWORD, std::u16string_view>& SystemTable() {
  // Built once, on first use, and only read afterwards, so concurrent lookups need no lock. The
  // views point at string literals, which live as long as the program. Texts are kept without the
  // line break, which FormatMessageW adds.
  static const std::unordered_map<DWORD, std::u16string_view> table = {
      {0, u"The operation completed successfully."},
      {1, u"Incorrect function."},
      {2, u"The system cannot find the file specified."},
      {3, u"The system cannot find the path specified."},
      {5, u"Access is denied."},
      {6, u"The handle is invalid."},
      {8, u"Not enough storage is available to process this command."},
      {32, u"The process cannot access the file because it is being used by another process."},
      {80, u"The file exists."},
      {87, u"The parameter is incorrect."},
      {122, u"The data area passed to a system call is too small."},
      {123, u"The filename, directory name, or volume label syntax is incorrect."},
      {183, u"Cannot create a file when that file already exists."},
      {193, u"%1 is not a valid Win32 application."},
      {258, u"The wait operation timed out."},
      {1052, u"The requested control is not valid for this service."},
      {1053, u"The service did not respond to the start or control request in a timely fashion."},
      {1056, u"An instance of the service is already running."},
      {1058, u"The service cannot be started, either because it is disabled or because it has no enabled "
             u"devices associated with it."},
      {1060, u"The specified service does not exist as an installed service."},
      {1061, u"The service cannot accept control messages at this time."},
      {1062, u"The service has not been started."},
      {1065, u"The database specified does not exist."},
      {1072, u"The specified service has been marked for deletion."},
      {1073, u"The specified service already exists."},
      {1078, u"The name is already in use as either a service name or a service display name."},
      {1460, u"This operation returned because the timeout period expired."},
  };
  return table;
}

DWORD Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD message_id, DWORD language, LPWSTR buffer, DWORD size,
                     va_list*) {
  const DWORD sources = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM;
  // The masked value must equal the system source exactly, so a mix of sources fails too: 0x1000 |
  // 0x200 masks to 0x1000 and passes, 0x1000 | 0x400 stays 0x1400 and is refused.
  if ((flags & sources) != FORMAT_MESSAGE_FROM_SYSTEM || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || !buffer) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // MAKELANGID gives 1 << 10 | 9 = 1033 here.
  if (language != 0 && language != MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)) {
    return Fail(ERROR_RESOURCE_LANG_NOT_FOUND);
  }
  auto it = SystemTable().find(message_id);
  if (it == SystemTable().end()) return Fail(ERROR_MR_MID_NOT_FOUND);
  std::u16string text(it->second);
  text += u"\r\n";
  // `size` counts UTF-16 units, not bytes, and must cover the terminator: a 44-unit text needs 45.
  if (text.size() + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  text.copy(buffer, text.size());
  // u16string::copy writes no terminator, so it is added here; the returned length leaves it out.
  buffer[text.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

}  // namespace win
