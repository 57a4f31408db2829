/*
 * Checks FormatMessageW through two tables of cases: texts that must come back whole with their
 * line break, and calls that must return 0 with a given last error.
 */
#include "platform/win/format_message.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win/last_error.h"

namespace win {
namespace {

constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

TEST(FormatMessageTest, SystemTextsEndWithALineBreak) {
  struct Case {
    DWORD code;
    const char16_t* text;
  } cases[] = {
      {2, u"The system cannot find the file specified.\r\n"},
      {5, u"Access is denied.\r\n"},
      {193, u"%1 is not a valid Win32 application.\r\n"},
      {1072, u"The specified service has been marked for deletion.\r\n"},
      {1073, u"The specified service already exists.\r\n"},
  };
  // The code 193 case shows that "%1" is copied as it stands. The second call uses language 0 and
  // must give the same length as 1033.
  for (const Case& c : cases) {
    char16_t buffer[260] = {};
    const DWORD n = FormatMessageW(kSystem, nullptr, c.code, 1033, buffer, 260, nullptr);
    EXPECT_EQ(std::u16string(buffer), c.text);
    EXPECT_EQ(n, std::u16string(c.text).size());
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, c.code, 0, buffer, 260, nullptr), n) << "neutral language";
  }
}

// Apart from the flags rows, each case changes one argument of a call that would succeed, so the
// error can be traced to that argument.
TEST(FormatMessageTest, ReportsUnknownCodesLanguagesShortBuffersAndOtherSources) {
  char16_t buffer[260] = {};
  struct Case {
    DWORD flags;
    DWORD code;
    DWORD language;
    DWORD size;
    DWORD error;
  } cases[] = {
      {kSystem, 0x12345, 1033, 260, ERROR_MR_MID_NOT_FOUND},
      {kSystem, 2, 1031, 260, ERROR_RESOURCE_LANG_NOT_FOUND},
      {kSystem, 2, 1033, 10, ERROR_INSUFFICIENT_BUFFER},
      {kSystem, 2, 1033, 44, ERROR_INSUFFICIENT_BUFFER},  // 44 units: no room for the terminator
      {FORMAT_MESSAGE_FROM_STRING, 2, 1033, 260, ERROR_INVALID_PARAMETER},
      {kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, 2, 1033, 260, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMessageW(c.flags, nullptr, c.code, c.language, buffer, c.size, nullptr), 0u);
    // Read straight after the call, since a later call may replace the thread's last error.
    EXPECT_EQ(GetLastError(), c.error) << c.code << " " << c.size;
  }
  // The text of code 2 has 42 units, plus 2 for the line break. So 45 is the smallest size that
  // works, one more than the failing case above.
  EXPECT_EQ(FormatMessageW(kSystem, nullptr, 2, 1033, buffer, 45, nullptr), 44u);
}

}  // namespace
}  // namespace win
