/*
 * Checks lower-casing over ASCII, accented and Greek letters, a length shorter than the text, a
 * surrogate pair and a null pointer.
 */
#include "platform/win/char_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CharCase, CharLowerBuffWLowersUnicodeInPlaceWithinTheLength) {
  const struct {
    std::u16string text;
    win::DWORD length;
    std::u16string lowered;
  } cases[] = {
      {u"C:\\Windows\\NOTEPAD.EXE", 22, u"c:\\windows\\notepad.exe"},
      {u"C:\\ÄRGER\\ΣΩ.EXE", 15, u"c:\\ärger\\σω.exe"},
      {u"ABC", 2, u"abC"},
      {u"A\xD83D\xDE00Z", 4, u"a\xD83D\xDE00z"},
  };
  for (const auto& c : cases) {
    // The call writes in place, so it works on a copy of the constant case.
    std::u16string text = c.text;
    EXPECT_EQ(win::CharLowerBuffW(text.data(), c.length), c.length);
    EXPECT_EQ(text, c.lowered);
  }
  EXPECT_EQ(win::CharLowerBuffW(nullptr, 3), 0u);
}

}  // namespace
