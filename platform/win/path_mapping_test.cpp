#include "platform/win/path_mapping.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {
namespace {

using namespace std::string_literals;

// A row that should fail has a null `expected` and is judged by its error code alone; an error of
// 0 is ERROR_SUCCESS.
struct ParseCase {
  const char16_t* text;
  const char16_t* cwd;
  DWORD error;
  const char16_t* expected;  // Text() on success
};

TEST(ParseWindowsPath, NormalisesAsWin32Does) {
  const ParseCase cases[] = {
      {u"C:\\Windows\\System32", u"C:\\", 0, u"C:\\Windows\\System32"},
      {u"c:/windows/system32/", u"C:\\", 0, u"C:\\windows\\system32"},
      {u"C:\\a\\\\b", u"C:\\", 0, u"C:\\a\\b"},
      {u"\\\\?\\C:\\Windows", u"C:\\", 0, u"C:\\Windows"},
      {u"//?/C:/Windows", u"C:\\", 0, u"C:\\Windows"},
      {u"\\??\\C:\\x.sys", u"C:\\", 0, u"C:\\x.sys"},
      {u"C:\\a\\.\\b\\..\\c", u"C:\\", 0, u"C:\\a\\c"},
      {u"C:\\a\\b. . ", u"C:\\", 0, u"C:\\a\\b"},
      {u"C:\\", u"D:\\x", 0, u"C:\\"},
      {u"relative\\x.txt", u"C:\\Windows\\system32", 0, u"C:\\Windows\\system32\\relative\\x.txt"},
      {u"..\\x.txt", u"C:\\Windows\\system32", 0, u"C:\\Windows\\x.txt"},
      {u"\\rooted", u"D:\\x", 0, u"D:\\rooted"},
      {u"C:file", u"C:\\dir", 0, u"C:\\dir\\file"},
      {u"D:file", u"C:\\dir", 0, u"D:\\file"},
      {u"C:\\COM10\\CONSOLE.txt", u"C:\\", 0, u"C:\\COM10\\CONSOLE.txt"},
      {u"\\\\.\\RKKSP", u"C:\\", 0, u"\\\\.\\RKKSP"},
      {u"\\\\.\\Global\\RKKSP", u"C:\\", 0, u"\\\\.\\RKKSP"},
      // Without a drive, the verbatim prefix names a device of the Win32 device namespace.
      {u"\\\\?\\DravikControl", u"C:\\", 0, u"\\\\.\\DravikControl"},
      {u"\\\\?\\relative", u"C:\\", 0, u"\\\\.\\relative"},
      // Hostile or unsupported texts.
      {u"", u"C:\\", ERROR_PATH_NOT_FOUND, nullptr},
      {u"C:\\..\\x", u"C:\\", ERROR_PATH_NOT_FOUND, nullptr},
      {u"C:\\a\\..\\..\\x", u"C:\\", ERROR_PATH_NOT_FOUND, nullptr},
      {u"..\\..\\..\\..\\etc\\passwd", u"C:\\Windows\\system32", ERROR_PATH_NOT_FOUND, nullptr},
      {u"\\\\?\\C:\\a\\..\\x", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"\\\\?\\C:\\a/b", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"\\\\?\\relative\\x", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"\\\\?\\a<b", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"C:\\CON", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"C:\\dir\\nul.txt", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"C:\\com1\\x", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"C:\\LPT9.log", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"C:\\a<b", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"C:\\a|b", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"C:\\a*b", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"C:\\a?b", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"C:\\file.txt:stream", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"C:\\a\x01" u"b", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"C:\\...\\x", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"1:\\x", u"C:\\", ERROR_INVALID_NAME, nullptr},
      {u"\\\\server\\share\\x", u"C:\\", ERROR_BAD_NETPATH, nullptr},
      {u"//server/share/x", u"C:\\", ERROR_BAD_NETPATH, nullptr},
      {u"\\\\?\\UNC\\server\\share", u"C:\\", ERROR_BAD_NETPATH, nullptr},
  };
  for (const auto& c : cases) {
    WindowsPath p;
    const DWORD e = ParseWindowsPath(c.text, c.cwd, &p);
    const std::string label(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(e, c.error) << label;
    if (c.expected && e == ERROR_SUCCESS) {
      EXPECT_EQ(p.Text(), c.expected) << label;
    }
  }
}

TEST(ParseWindowsPath, RefusesNulAndOverlongNames) {
  WindowsPath p;
  // The s suffix keeps the text behind the NUL. A plain literal would end there, and "C:\a" would
  // parse successfully.
  EXPECT_EQ(ParseWindowsPath(u"C:\\a\0\\..\\..\\x"s, u"C:\\", &p), ERROR_INVALID_NAME);
  // 256 units is one over the limit for a single component and 255 is the longest accepted.
  EXPECT_EQ(ParseWindowsPath(u"C:\\" + std::u16string(256, u'a'), u"C:\\", &p), ERROR_INVALID_NAME);
  EXPECT_EQ(ParseWindowsPath(u"C:\\" + std::u16string(255, u'a'), u"C:\\", &p), ERROR_SUCCESS);
}

class SandboxTest : public ::testing::Test {
 protected:
  std::filesystem::path Host(const char* relative) { return machine_->root() / relative; }
  ScopedMachine machine_;
};

TEST_F(SandboxTest, NamesResolveCaseInsensitivelyAndCreationKeepsCase) {
  std::filesystem::path host;
  // The text's "WINDOWS" and "system32" must resolve to the spelling that the folders have on the
  // host.
  ASSERT_EQ(machine_->files().HostPath(u"C:\\WINDOWS\\system32", &host), ERROR_SUCCESS);
  EXPECT_EQ(host, Host("c/Windows/System32"));

  ASSERT_TRUE(CreateDirectoryW(u"C:\\MixedCase", nullptr));
  // The folder is found under its existing spelling, while the new file, which matches nothing
  // yet, takes the spelling given here.
  HANDLE h = CreateFileW(u"c:/MIXEDCASE/New.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::is_regular_file(Host("c/MixedCase/New.TXT")));
  // Opening under another spelling finds the same file instead of creating a second one.
  h = CreateFileW(u"C:\\mixedcase\\new.txt", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // OPEN_ALWAYS succeeds either way; this code is what tells an opened file from a created one. It
  // is read before CloseHandle, which could replace it.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  // On a case-sensitive host a second spelling would appear as a second entry, so the entries are
  // counted on the host itself.
  std::size_t count = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(Host("c/MixedCase"))) ++count;
  EXPECT_EQ(count, 1u);
  // The verbatim prefix turns off the clean-up of the text, not the case-insensitive lookup.
  EXPECT_EQ(machine_->files().HostPath(u"\\\\?\\C:\\MIXEDCASE\\NEW.TXT", &host), ERROR_SUCCESS);
  EXPECT_EQ(host, Host("c/MixedCase/New.TXT"));
}

TEST_F(SandboxTest, HostilePathsNeverReachOutsideTheDrive) {
  // A file beside the drive folders and one beside the machine root: no path may name them.
  std::ofstream(Host("secret.txt")) << "root";
  // Named after the machine root, so that machines with different roots sharing one parent folder
  // do not collide: a root "m" gives "m-outside.txt".
  const auto outside = machine_->root().parent_path() / (machine_->root().filename().string() + "-outside.txt");
  std::ofstream(outside) << "outside";
  struct Case {
    std::u16string path;
    DWORD error;
  };
  // In the second row the first ".." removes "Windows" and the next finds no component left, hence
  // ERROR_PATH_NOT_FOUND. The verbatim row fails at its first ".." with ERROR_INVALID_NAME,
  // whatever the depth. The Q: row parses well and is refused only because the machine lacks that
  // drive.
  const Case cases[] = {
      {u"C:\\..\\secret.txt", ERROR_PATH_NOT_FOUND},
      {u"C:\\Windows\\..\\..\\secret.txt", ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\C:\\..\\secret.txt", ERROR_INVALID_NAME},
      {u"C:/../../" + std::u16string(outside.filename().u16string()), ERROR_PATH_NOT_FOUND},
      {u"C:\\Windows\0\\..\\..\\secret.txt"s, ERROR_INVALID_NAME},
      {u"C:\\NUL", ERROR_INVALID_NAME},
      {u"\\\\localhost\\c$\\secret.txt", ERROR_BAD_NETPATH},
      {u"Q:\\secret.txt", ERROR_PATH_NOT_FOUND},  // no such drive
  };
  // Each path is tried for reading attributes, creating and deleting, and all three must give the
  // same error, so no operation may skip the parsing.
  for (const auto& c : cases) {
    const std::string label(c.path.begin(), c.path.end());
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_EQ(machine_->files().GetAttributes(c.path, &data), c.error) << label;
    std::shared_ptr<KernelObject> object;
    bool existed = false;
    EXPECT_EQ(machine_->files().OpenFile(c.path, {GENERIC_WRITE, 0, CREATE_ALWAYS, 0}, &object, &existed), c.error)
        << label;
    EXPECT_EQ(machine_->files().DeleteFile(c.path), c.error) << label;
  }
  // Through the Win32 calls, which stop at the NUL: the text is "C:\Windows", a folder.
  EXPECT_EQ(GetFileAttributesW(u"C:\\..\\secret.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Creates the source first, so that the copy below can fail only because of its destination.
  HANDLE h = CreateFileW(u"C:\\Windows\\win.ini", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_FALSE(CopyFileW(u"C:\\Windows\\win.ini", u"C:\\..\\..\\copied.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Checks the host as well as the return value: two steps up from the drive folder would have put
  // the copy beside the machine root.
  EXPECT_FALSE(std::filesystem::exists(machine_->root().parent_path() / "copied.txt"));
  std::ifstream in(Host("secret.txt"));
  std::string text;
  in >> text;
  // The content is unchanged, so none of the CREATE_ALWAYS or delete attempts above reached the
  // file.
  EXPECT_EQ(text, "root");
  // This file lies beside the machine root, not under it, so the test removes it by itself.
  std::filesystem::remove(outside);
}

}  // namespace
}  // namespace win
