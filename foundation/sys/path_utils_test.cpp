#include "foundation/sys/path_utils.h"

#include <gtest/gtest.h>

#include "foundation/sys/sys_testing.h"
#include "platform/win/environment.h"
#include "platform/win/machine.h"

namespace {

class PathUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sys_testing::MakeFile(u"C:\\Program Files\\Acme\\tool.exe"));
    ASSERT_TRUE(sys_testing::MakeFile(u"C:\\Windows\\System32\\shell32.dll"));
    ASSERT_TRUE(sys_testing::MakeFile(u"C:\\Tools\\run.exe"));
  }
  win::ScopedMachine machine;
};

struct ExtractCase {
  const char16_t* text;
  const char16_t* path;  // what *out holds
  int result;
};

TEST_F(PathUtils, ExtractExistingPathFindsTheFileInEveryShape) {
  const ExtractCase cases[] = {
      {u"C:\\Tools\\run.exe", u"C:\\Tools\\run.exe", 1},
      {u"notepad.exe", u"notepad.exe", 1},                                       // bare name, unchecked
      {u"C:\\Windows\\rundll32.exe x.dll,Entry", u"C:\\Windows\\rundll32.exe x.dll,Entry", 1},
      {u"RUNDLL32 C:\\a.dll", u"RUNDLL32 C:\\a.dll", 1},
      {u"\"C:\\Program Files\\Acme\\tool.exe\"", u"C:\\Program Files\\Acme\\tool.exe", 1},
      {u"\"C:\\Program Files\\Acme\\tool.exe\" /bg,3", u"C:\\Program Files\\Acme\\tool.exe", 1},
      {u"C:\\Windows\\System32\\shell32.dll,-154", u"C:\\Windows\\System32\\shell32.dll", 1},
      {u"@C:\\Windows\\System32\\shell32.dll,-154", u"C:\\Windows\\System32\\shell32.dll", 1},
      {u"@@C:\\Tools\\run.exe", u"C:\\Tools\\run.exe", 1},
      {u"%ProgramFiles%\\Acme\\tool.exe /bg", u"C:\\Program Files\\Acme\\tool.exe", 1},
      {u"%SystemRoot%\\System32\\shell32.dll", u"C:\\Windows\\System32\\shell32.dll", 1},
      {u"C:\\Tools\\run.exe -a -b c", u"C:\\Tools\\run.exe", 1},                 // blank-ended prefix
      {u"C:\\Program Files\\Acme\\tool.exe --quiet now", u"C:\\Program Files\\Acme\\tool.exe", 1},
      {u"start \"\"\"C:\\Tools\\run.exe\" x", u"C:\\Tools\\run.exe", 1},          // between quotes
      {u"C:\\Missing\\gone.exe -x", u"C:\\Missing\\gone.exe -x", 0},
      {u"\"C:\\Missing dir\\gone.exe\" a b", u"\"C:\\Missing dir\\gone.exe\" a b", 0},
  };
  for (const ExtractCase& c : cases) {
    std::u16string out = u"stale";
    const int result = ExtractExistingPath(&out, c.text);
    EXPECT_EQ(result, c.result) << "case " << (&c - cases);
    EXPECT_EQ(out, c.path) << "case " << (&c - cases);
  }
}

TEST_F(PathUtils, ExtractExistingPathOfAHugeTextFindsNothingAndKeepsIt) {
  const std::u16string text = u"C:\\" + std::u16string(2000, u'a') + u" \"" + std::u16string(700, u'b');
  std::u16string out;
  EXPECT_EQ(ExtractExistingPath(&out, text), 0);
  EXPECT_EQ(out, text);
}

TEST_F(PathUtils, NormalizeProgramPathTable) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"", u""},
      {u"-k", u"-k"},
      {u"-k/x", u"-k\\x"},
      {u"cmd.exe", u"C:\\Windows\\system32\\cmd.exe"},
      {u"\\temp\\a.exe", u"C:\\temp\\a.exe"},
      {u"/temp/a.exe", u"C:\\temp\\a.exe"},
      {u"\\SystemRoot\\System32\\x.sys", u"C:\\Windows\\System32\\x.sys"},
      {u"system32\\..\\notepad.exe", u"C:\\Windows\\notepad.exe"},
      {u" \"C:\\Program Files\\Acme\\tool.exe\" /bg", u"C:\\Program Files\\Acme\\tool.exe"},
      {u"\"C:\\a b\\c.exe", u"C:\\a b\\c.exe"},
      {u"C:/Tools/./run.exe", u"C:\\Tools\\run.exe"},
      {u"%ProgramFiles%\\Acme\\tool.exe", u"%ProgramFiles%\\Acme\\tool.exe"},     // not expanded
      {u"\\\\srv\\share\\a.exe", u"\\\\srv\\share\\a.exe"},
      {u"a", u"C:\\Windows\\system32\\a"},   // shorter than three units: put on the Windows folder
      {u"ab", u"C:\\Windows\\system32\\ab"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(NormalizeProgramPath(text), expected);
}

TEST_F(PathUtils, SplitProgramAndArgumentsNormalisesEachPart) {
  std::vector<std::u16string> parts;
  SplitProgramAndArguments(u"\"C:\\Program Files\\Acme\\tool.exe\" /bg \"C:\\x y\\z.txt\"", &parts, u' ');
  // Arguments are normalised as paths too: "/bg" is rooted on the Windows drive.
  const std::vector<std::u16string> expected = {u"C:\\Program Files\\Acme\\tool.exe", u"C:\\bg",
                                                u"C:\\x y\\z.txt"};
  EXPECT_EQ(parts, expected);

  parts.clear();  // unquoted: the whole command line is one program path
  SplitProgramAndArguments(u"C:\\Tools\\run.exe -a", &parts, u' ');
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0], u"C:\\Tools\\run.exe -a");

  parts.clear();  // the autorun enumeration's comma
  SplitProgramAndArguments(u"\"C:\\Tools\\run.exe\" a,b", &parts, u',');
  ASSERT_GE(parts.size(), 1u);
  EXPECT_EQ(parts[0], u"C:\\Tools\\run.exe");
}

TEST_F(PathUtils, NtPathToDosPathTable) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"\\Device\\HarddiskVolume1\\Windows\\a.dll", u"C:\\Windows\\a.dll"},
      {u"\\DEVICE\\harddiskvolume1\\x", u"C:\\x"},
      {u"\\Device\\HarddiskVolume10\\x", u"\\Device\\HarddiskVolume10\\x"},  // no backslash after the prefix
      {u"\\Device\\MUP\\srv\\share\\a.txt", u"\\\\srv\\share\\a.txt"},
      {u"\\Device\\LanmanRedirector\\srv\\share\\a.txt", u"\\\\srv\\share\\a.txt"},
      {u"\\??\\UNC\\srv\\share\\a.txt", u"\\\\srv\\share\\a.txt"},
      {u"\\??\\C:\\a.txt", u"C:\\a.txt"},
      {u"\\SystemRoot\\system32\\x.sys", u"C:\\Windows\\system32\\x.sys"},
      {u"\\Other\\thing", u"\\Other\\thing"},
  };
  for (const auto& [nt, dos] : cases) {
    std::u16string out;
    EXPECT_EQ(NtPathToDosPath(nt, &out), win::S_OK);
    EXPECT_EQ(out, dos);
  }
}

}  // namespace
