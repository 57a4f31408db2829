/*
 * Checks the path functions mostly with tables of literal inputs and expected texts, one row per
 * rule or edge case. Functions that edit in place get a copy in a MAX_PATH buffer, and the text
 * left behind is compared after the call. Only the existence test needs a simulated machine; the
 * rest is pure text work.
 */
#include "platform/win/shell_path.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/win/files.h"
#include "platform/win/machine.h"

namespace win {
namespace {

// Feeds failure messages only. Each unit is cut to one char, which is enough for the ASCII paths
// used here.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A writable copy of a text in a buffer of the size the functions assume. The text may have at
// most MAX_PATH - 1 units, as the constructor adds the terminator without checking.
struct Buffer {
  explicit Buffer(const std::u16string& text) {
    std::copy(text.begin(), text.end(), data);
    data[text.size()] = 0;
  }
  std::u16string str() const { return data; }
  char16_t data[MAX_PATH] = {};
};

TEST(ShellPath, CombineAndAppend) {
  struct Case {
    const char16_t* dir;
    const char16_t* file;
    const char16_t* expected;  // null: the call fails
  };
  const Case cases[] = {
      {u"C:\\ProgramData", u"Varnholt\\RtpLogData.db", u"C:\\ProgramData\\Varnholt\\RtpLogData.db"},
      {u"C:\\Program Files\\Varnholt\\", u"antivirus\\Ostler.dll", u"C:\\Program Files\\Varnholt\\antivirus\\Ostler.dll"},
      {u"C:\\a\\b", u"..\\c", u"C:\\a\\c"},
      {u"C:\\a\\b", u"\\rooted", u"C:\\rooted"},
      {u"C:\\a", u"D:\\other", u"D:\\other"},
      {u"C:\\a", u"\\\\srv\\share", u"\\\\srv\\share"},
      {u"C:\\a", u"", u"C:\\a"},
      {u"", u"file.txt", u"file.txt"},
      {nullptr, u"file.txt", u"file.txt"},
      {u"C:\\a", nullptr, u"C:\\a"},
      {nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Starts with x so that the failing row can show that `dest` was emptied rather than left
    // alone.
    char16_t dest[MAX_PATH] = {u'x'};
    LPWSTR r = PathCombineW(dest, c.dir, c.file);
    if (!c.expected) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(dest[0], 0);
      continue;
    }
    ASSERT_EQ(r, dest) << Narrow(c.expected);
    EXPECT_EQ(std::u16string(dest), c.expected);
  }
  const std::u16string long_name(MAX_PATH - 5, u'n');
  char16_t dest[MAX_PATH];
  EXPECT_EQ(PathCombineW(dest, u"C:\\folder", long_name.c_str()), nullptr);  // would not fit

  Buffer b(u"C:\\Windows");
  EXPECT_TRUE(PathAppendW(b.data, u"\\system32"));
  EXPECT_EQ(b.str(), u"C:\\Windows\\system32");
  // Works on the result of the append above: ".." takes system32 away again.
  EXPECT_TRUE(PathAppendW(b.data, u"..\\notepad.exe"));
  EXPECT_EQ(b.str(), u"C:\\Windows\\notepad.exe");
}

TEST(ShellPath, ComponentFunctions) {
  struct Case {
    const char16_t* path;
    const char16_t* file_name;
    const char16_t* extension;
    const char16_t* without_spec;
    BOOL removed;
    BOOL relative;
  };
  const Case cases[] = {
      {u"C:\\a\\b.txt", u"b.txt", u".txt", u"C:\\a", TRUE, FALSE},
      {u"C:\\a.txt", u"a.txt", u".txt", u"C:\\", TRUE, FALSE},
      {u"C:\\", u"C:\\", u"", u"C:\\", FALSE, FALSE},
      {u"C:\\dir.d\\file", u"file", u"", u"C:\\dir.d", TRUE, FALSE},
      {u"C:\\a\\", u"a\\", u"", u"C:\\a", TRUE, FALSE},
      {u"\\\\srv\\share", u"share", u"", u"\\\\srv", TRUE, FALSE},
      {u"name.tar.gz", u"name.tar.gz", u".gz", u"", TRUE, TRUE},
      {u"a b.exe -x", u"a b.exe -x", u"", u"", TRUE, TRUE},
      {u"\\rooted\\x", u"x", u"", u"\\rooted", TRUE, FALSE},
      {u"", u"", u"", u"", FALSE, TRUE},
  };
  for (const auto& c : cases) {
    const std::string label = Narrow(c.path);
    EXPECT_EQ(std::u16string(PathFindFileNameW(c.path)), c.file_name) << label;
    EXPECT_EQ(std::u16string(PathFindExtensionW(c.path)), c.extension) << label;
    EXPECT_EQ(PathIsRelativeW(c.path), c.relative) << label;
    // The edit needs a writable copy; the calls above only read the literal.
    Buffer b(c.path);
    EXPECT_EQ(PathRemoveFileSpecW(b.data), c.removed) << label;
    EXPECT_EQ(b.str(), c.without_spec) << label;
  }
  Buffer b(u"C:\\Windows");
  // C:\Windows has ten units, so with the backslash the terminator is at index 11. The second call
  // finds the backslash there and returns the same address.
  EXPECT_EQ(PathAddBackslashW(b.data), b.data + 11);
  EXPECT_EQ(b.str(), u"C:\\Windows\\");
  EXPECT_EQ(PathAddBackslashW(b.data), b.data + 11);  // already there
  // 259 units and the terminator fill the buffer, leaving no room for a backslash.
  Buffer full(std::u16string(MAX_PATH - 1, u'x'));
  EXPECT_EQ(PathAddBackslashW(full.data), nullptr);
}

TEST(ShellPath, Canonicalize) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  const Case cases[] = {
      {u"C:\\name_1\\.\\name_2\\..\\name_3", u"C:\\name_1\\name_3"},
      {u"C:\\name_1\\..\\name_2\\.\\name_3", u"C:\\name_2\\name_3"},
      {u"C:\\name_1\\name_2\\.\\name_3\\..\\name_4", u"C:\\name_1\\name_2\\name_4"},
      {u"C:\\a\\.\\b\\.\\c\\..\\d\\..", u"C:\\a\\b"},
      {u"C:\\..", u"C:\\"},
      {u"C:\\..\\..\\x", u"C:\\x"},
      {u"C:", u"C:\\"},
      {u"C:\\dir\\", u"C:\\dir\\"},
      {u"\\..", u"\\"},
      {u"a\\.\\b\\..\\c", u"a\\c"},
      {u"", u"\\"},
  };
  for (const auto& c : cases) {
    char16_t dest[MAX_PATH];
    ASSERT_TRUE(PathCanonicalizeW(dest, c.in)) << Narrow(c.in);
    EXPECT_EQ(std::u16string(dest), c.out) << Narrow(c.in);
  }
  char16_t dest[MAX_PATH];
  EXPECT_FALSE(PathCanonicalizeW(dest, nullptr));
  // Three units for the drive and 260 more can't fit, and nothing in the text shortens it.
  EXPECT_FALSE(PathCanonicalizeW(dest, (u"C:\\" + std::u16string(MAX_PATH, u'a')).c_str()));
}

TEST(ShellPath, CommandLinesQuotesAndIconLocations) {
  // The blank in Program Files lies inside quotes and is skipped; the first one after the closing
  // quote ends the program.
  EXPECT_EQ(std::u16string(PathGetArgsW(u"\"C:\\Program Files\\a.exe\" -x -y")), u"-x -y");
  EXPECT_EQ(std::u16string(PathGetArgsW(u"C:\\a.exe /s")), u"/s");
  EXPECT_EQ(std::u16string(PathGetArgsW(u"C:\\a.exe")), u"");
  Buffer args(u"\"C:\\Program Files\\a.exe\" -x");
  PathRemoveArgsW(args.data);
  EXPECT_EQ(args.str(), u"\"C:\\Program Files\\a.exe\"");
  // No arguments follow, yet the trailing blank is cut too.
  Buffer trailing(u"C:\\a.exe ");
  PathRemoveArgsW(trailing.data);
  EXPECT_EQ(trailing.str(), u"C:\\a.exe");

  Buffer quoted(u"\"C:\\Program Files\\a.exe\"");
  EXPECT_TRUE(PathUnquoteSpacesW(quoted.data));
  EXPECT_EQ(quoted.str(), u"C:\\Program Files\\a.exe");
  // Without a closing quote the text must stay as it was.
  Buffer half(u"\"C:\\a.exe");
  EXPECT_FALSE(PathUnquoteSpacesW(half.data));
  EXPECT_EQ(half.str(), u"\"C:\\a.exe");

  // The number is read and cut off first, which leaves the closing quote at the end for the
  // unquoting.
  Buffer icon(u"\"C:\\Program Files\\app.exe\",-101");
  EXPECT_EQ(PathParseIconLocationW(icon.data), -101);
  EXPECT_EQ(icon.str(), u"C:\\Program Files\\app.exe");
  Buffer plain(u" C:\\app.dll ");
  EXPECT_EQ(PathParseIconLocationW(plain.data), 0);
  EXPECT_EQ(plain.str(), u"C:\\app.dll");
  // Too large for an int, so the result stops at the largest one.
  Buffer huge(u"x.dll,99999999999999");
  EXPECT_EQ(PathParseIconLocationW(huge.data), 2147483647);
}

TEST(ShellPath, FileExistsAsksTheMachine) {
  ScopedMachine m;
  EXPECT_TRUE(PathFileExistsW(u"C:\\Windows"));
  EXPECT_FALSE(PathFileExistsW(u"C:\\Windows\\nothing.exe"));
  EXPECT_FALSE(PathFileExistsW(u"C:\\..\\escape"));
  // Null is answered before the machine is asked.
  EXPECT_FALSE(PathFileExistsW(nullptr));
}

}  // namespace
}  // namespace win
