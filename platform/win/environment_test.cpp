/*
 * Checks reading, setting, removing and expanding environment variables through the Win32 calls,
 * with a ScopedMachine made before the calls in each test. Var turns a lookup into one comparable
 * string, with a marker for a variable that is not set, so a table of expected values can hold
 * both cases. The last test also changes the machine's bitness and its Windows folder and expects
 * the defaults to follow.
 */
#include "platform/win/environment.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/win/known_folders.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/sim_file_system.h"

namespace win {
namespace {

// A return of 0 means either an empty value or an unset one, so the last error decides between ""
// and "<unset>". The value must be shorter than MAX_PATH units: for a longer one n would be the
// size needed, not a length.
std::u16string Var(const char16_t* name) {
  char16_t buf[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name, buf, MAX_PATH);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return u"<unset>";
  return std::u16string(buf, n);
}

TEST(ExpandEnvironmentStrings, FollowsWindowsRules) {
  ScopedMachine m;
  const std::u16string value = u"v";
  ASSERT_TRUE(SetEnvironmentVariableW(u"Short", value.c_str()));
  struct Case {
    const char16_t* source;
    const char16_t* expanded;
  };
  // In "50% of %Short%" the first two percent signs enclose " of ", which is no variable, so "% of
  // " is copied and the second sign is free to open %Short%. That gives "50% of v".
  const Case cases[] = {
      {u"%SystemRoot%\\system32", u"C:\\Windows\\system32"},
      {u"%systemroot%", u"C:\\Windows"},  // names compare without case
      {u"%UNKNOWN%\\x", u"%UNKNOWN%\\x"},
      {u"100%", u"100%"},
      {u"a%b", u"a%b"},
      {u"%%", u"%%"},
      {u"%", u"%"},
      {u"%short%%SHORT%", u"vv"},
      // An unknown name's closing "%" opens the next reference.
      {u"%UNKNOWN%Short%", u"%UNKNOWNv"},
      {u"50% of %Short%", u"50% of v"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    char16_t buf[MAX_PATH];
    const std::u16string expected(c.expanded);
    // The count includes the terminator, so the empty source gives 1.
    EXPECT_EQ(ExpandEnvironmentStringsW(c.source, buf, MAX_PATH), expected.size() + 1);
    EXPECT_EQ(std::u16string(buf), expected);
  }
  // A short buffer is left alone and told the size needed, terminator included.
  char16_t small[4] = {u'k', u'e', u'e', u'p'};
  // "C:\Windows" has 10 units, 11 with the terminator.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%windir%", small, 4), 11u);
  EXPECT_EQ(small[0], u'k');
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%windir%", nullptr, 0), 11u);
  // Ten units would hold the text without its terminator, so this is the largest size that still
  // fails.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%windir%", small, 11 - 1), 11u);
}

TEST(EnvironmentVariables, GetSetAndRemoveWithoutCase) {
  ScopedMachine m;
  EXPECT_EQ(Var(u"nosuch"), u"<unset>");
  ASSERT_TRUE(SetEnvironmentVariableW(u"MyVar", u"one"));
  EXPECT_EQ(Var(u"MYVAR"), u"one");
  ASSERT_TRUE(SetEnvironmentVariableW(u"myvar", u"two"));
  EXPECT_EQ(Var(u"MyVar"), u"two");
  char16_t buf[3];
  EXPECT_EQ(GetEnvironmentVariableW(u"MyVar", buf, 3), 4u);  // "two" needs 4 with its terminator
  EXPECT_EQ(GetEnvironmentVariableW(u"MyVar", buf, 0), 4u);
  ASSERT_TRUE(SetEnvironmentVariableW(u"MyVar", nullptr));
  EXPECT_EQ(Var(u"MyVar"), u"<unset>");
  // The variable is already gone, so a second removal is an error.
  EXPECT_FALSE(SetEnvironmentVariableW(u"MyVar", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  // Defaults can be overridden and removed.
  ASSERT_TRUE(SetEnvironmentVariableW(u"TEMP", u"C:\\Temp"));
  EXPECT_EQ(Var(u"temp"), u"C:\\Temp");
  ASSERT_TRUE(SetEnvironmentVariableW(u"windir", nullptr));
  EXPECT_EQ(Var(u"WINDIR"), u"<unset>");
  char16_t out[MAX_PATH];
  // Once removed, a default counts as an unknown name and its reference stays in the text.
  ExpandEnvironmentStringsW(u"%windir%", out, MAX_PATH);
  EXPECT_EQ(std::u16string(out), u"%windir%");
  ASSERT_TRUE(SetEnvironmentVariableW(u"Empty", u""));
  // A stale error is planted first, so reading ERROR_SUCCESS afterwards shows that the lookup
  // itself cleared it.
  SetLastError(99);
  EXPECT_EQ(GetEnvironmentVariableW(u"Empty", out, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  for (const char16_t* bad : {u"", u"A=B"}) {
    EXPECT_FALSE(SetEnvironmentVariableW(bad, u"x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(SetEnvironmentVariableW(u"=C:", u"C:\\"));  // a drive's current directory
}

TEST(EnvironmentVariables, DefaultsAreThoseOfA32BitProcess) {
  struct Case {
    const char16_t* name;
    const char16_t* on32;
    const char16_t* on64;
  };
  const Case cases[] = {
      {u"SystemRoot", u"C:\\Windows", u"C:\\Windows"},
      {u"SystemDrive", u"C:", u"C:"},
      {u"ProgramFiles", u"C:\\Program Files", u"C:\\Program Files (x86)"},
      {u"ProgramFiles(x86)", u"<unset>", u"C:\\Program Files (x86)"},
      {u"ProgramW6432", u"<unset>", u"C:\\Program Files"},
      {u"CommonProgramFiles", u"C:\\Program Files\\Common Files", u"C:\\Program Files (x86)\\Common Files"},
      {u"CommonProgramW6432", u"<unset>", u"C:\\Program Files\\Common Files"},
      {u"ProgramData", u"C:\\ProgramData", u"C:\\ProgramData"},
      {u"ALLUSERSPROFILE", u"C:\\ProgramData", u"C:\\ProgramData"},
      {u"APPDATA", u"C:\\Users\\User\\AppData\\Roaming", u"C:\\Users\\User\\AppData\\Roaming"},
      {u"USERPROFILE", u"C:\\Users\\User", u"C:\\Users\\User"},
      {u"TEMP", u"C:\\Users\\User\\AppData\\Local\\Temp", u"C:\\Users\\User\\AppData\\Local\\Temp"},
      {u"HOMEPATH", u"\\Users\\User", u"\\Users\\User"},
      {u"PROCESSOR_ARCHITEW6432", u"<unset>", u"AMD64"},
  };
  for (bool is64 : {false, true}) {
    ScopedMachine m;
    // Set after the machine is built but before the first lookup, so the defaults must take the
    // bitness from this setting.
    m->os().is_64bit = is64;
    for (const auto& c : cases) {
      // The names are plain ASCII, so narrowing each unit keeps them readable in the failure
      // message, which has to tell the table rows apart.
      const std::string label(c.name, c.name + std::char_traits<char16_t>::length(c.name));
      EXPECT_EQ(Var(c.name), is64 ? c.on64 : c.on32) << label << (is64 ? " 64" : " 32");
    }
  }
  // The defaults follow the known folders of the profile.
  ScopedMachine m;
  // One changed folder must show in windir, in the drive taken from it and in the path of the
  // command interpreter below it.
  ASSERT_TRUE(m->sim_files().SetKnownFolder(KnownFolder::kWindows, u"D:\\WINNT"));
  EXPECT_EQ(Var(u"windir"), u"D:\\WINNT");
  EXPECT_EQ(Var(u"SystemDrive"), u"D:");
  EXPECT_EQ(Var(u"ComSpec"), u"D:\\WINNT\\system32\\cmd.exe");
}

}  // namespace
}  // namespace win
