/*
 * Checks the folder calls on simulated machines: the path for each listed CSIDL on 32-bit and
 * 64-bit Windows, the lengths and buffer rules of the system-folder calls, and the handling of a
 * folder that is missing. Each test sets up a ScopedMachine before its first call, because the
 * calls work on the current machine.
 */
#include "platform/win/known_folders.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"

namespace win {
namespace {

// A failure becomes a marker that equals none of the expected paths, so it shows up in the
// comparison together with the CSIDL that caused it.
std::u16string Folder(int csidl) {
  char16_t path[MAX_PATH];
  const HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return hr == S_OK ? std::u16string(path) : u"<failed>";
}

TEST(KnownFolders, ShellFoldersOnWindows7In32And64Bit) {
  // One row holds the expected path for each width. The columns differ only for CSIDL_SYSTEMX86
  // and the program-files folders, where a 32-bit process sees the WOW64 ones.
  struct Case {
    int csidl;
    const char16_t* on32;
    const char16_t* on64;
  };
  const Case cases[] = {
      {CSIDL_WINDOWS, u"C:\\Windows", u"C:\\Windows"},
      {CSIDL_SYSTEM, u"C:\\Windows\\system32", u"C:\\Windows\\system32"},
      {CSIDL_SYSTEMX86, u"C:\\Windows\\system32", u"C:\\Windows\\SysWOW64"},
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files", u"C:\\Program Files (x86)"},
      {CSIDL_PROGRAM_FILESX86, u"C:\\Program Files", u"C:\\Program Files (x86)"},
      {CSIDL_PROGRAM_FILES_COMMON, u"C:\\Program Files\\Common Files", u"C:\\Program Files (x86)\\Common Files"},
      {CSIDL_COMMON_APPDATA, u"C:\\ProgramData", u"C:\\ProgramData"},
      {CSIDL_APPDATA, u"C:\\Users\\User\\AppData\\Roaming", u"C:\\Users\\User\\AppData\\Roaming"},
      {CSIDL_LOCAL_APPDATA, u"C:\\Users\\User\\AppData\\Local", u"C:\\Users\\User\\AppData\\Local"},
      {CSIDL_PROFILE, u"C:\\Users\\User", u"C:\\Users\\User"},
      {CSIDL_STARTUP, u"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
       u"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {CSIDL_COMMON_STARTUP, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
       u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
  };
  for (bool is64 : {false, true}) {
    // A separate machine for each width, with the width set before the first folder is asked for.
    ScopedMachine m;
    m->os().is_64bit = is64;
    for (const auto& c : cases) EXPECT_EQ(Folder(c.csidl), is64 ? c.on64 : c.on32) << c.csidl << (is64 ? " 64" : " 32");
    char16_t path[MAX_PATH];
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, FALSE));
    EXPECT_EQ(ProductProgramFolder(), is64 ? u"C:\\Program Files (x86)\\Varnholt\\" : u"C:\\Program Files\\Varnholt\\");
    EXPECT_NE(GetFileAttributesW(ProductProgramFolder().c_str()), INVALID_FILE_ATTRIBUTES);  // it exists
  }
}

TEST(KnownFolders, SystemFolderCallsAndTheirBuffers) {
  ScopedMachine m;
  char16_t buf[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryW(buf, MAX_PATH), 10u);
  EXPECT_EQ(std::u16string(buf), u"C:\\Windows");
  EXPECT_EQ(GetWindowsDirectoryW(buf, 10), 11u);  // too small: the size needed with terminator
  EXPECT_EQ(GetSystemDirectoryW(buf, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(buf), u"C:\\Windows\\system32");
  EXPECT_EQ(GetSystemWow64DirectoryW(buf, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  // The width takes effect at the next call, so the machine that has just refused the SysWOW64
  // folder now returns its 19 units.
  m->os().is_64bit = true;
  EXPECT_EQ(GetSystemWow64DirectoryW(buf, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(buf), u"C:\\Windows\\SysWOW64");
  EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\SysWOW64"), INVALID_FILE_ATTRIBUTES);

  // A test that needs the Windows folder to be unreadable fails the one call.
  struct NoFolders : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    // CopyFolder passes this code on as the last error, which is checked below.
    DWORD GetKnownFolder(KnownFolder, std::u16string*) override { return ERROR_ACCESS_DENIED; }
  } wrapper(m->sim_files());
  m->set_files_override(&wrapper);
  EXPECT_EQ(GetWindowsDirectoryW(buf, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // `wrapper` is destroyed before `m`, so the machine has to let go of its pointer here.
  m->set_files_override(nullptr);
}

TEST(KnownFolders, MissingFoldersFailUnlessCreated) {
  ScopedMachine m;
  char16_t path[MAX_PATH];
  // 0x7f has no flag bits and matches no known CSIDL, so it is refused before the file system is
  // asked.
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7f, nullptr, 0, path), E_INVALIDARG);
  // The order of the calls below matters: each works on the folder removed here, and only the last
  // one brings it back.
  ASSERT_TRUE(RemoveDirectoryW(u"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"));
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_STARTUP, nullptr, 0, path), E_FAIL);
  // Gives the path without creating the folder, which is why the next call, with `create` FALSE,
  // still fails.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_STARTUP | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, path), S_OK);
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_STARTUP, FALSE));
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_STARTUP, TRUE));
  EXPECT_EQ(GetFileAttributesW(path), FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
}  // namespace win
