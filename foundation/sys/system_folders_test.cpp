#include "foundation/sys/system_folders.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/sys/sys_testing.h"
#include "platform/win/machine.h"
#include "platform/win/registry.h"

namespace {

void SetProgramPath(const std::u16string* folder, win::DWORD type = win::REG_SZ) {
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\antivirus", 0, nullptr, 0,
                                 win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            win::ERROR_SUCCESS);
  if (folder != nullptr) {
    win::RegSetValueExW(key, u"ProgramPath", 0, type, reinterpret_cast<const win::BYTE*>(folder->c_str()),
                        static_cast<win::DWORD>((folder->size() + 1) * sizeof(char16_t)));
  }
  win::RegCloseKey(key);
}

TEST(OtherAntivirusFolder, AFolderMatchesOnlyAtABackslashOrItsEnd) {
  struct Case {
    const char16_t* path;
    bool inside;
  };
  const Case cases[] = {
      {u"C:\\Program Files\\Corvanne\\antivirus\\upd.exe", true},
      {u"c:\\program files\\CORVANNE\\Antivirus\\sub\\x.dll", true},
      {u"C:\\Program Files\\Corvanne\\antivirus", true},
      {u"C:\\Program Files\\Corvanne\\antivirus-tools\\upd.exe", false},  // a look-alike is no exemption
      {u"C:\\Program Files\\Corvanne\\antivirus2\\upd.exe", false},
      {u"C:\\Program Files\\Corvanne\\anti", false},
  };
  for (const std::u16string folder : {u"C:\\Program Files\\Corvanne\\antivirus",
                                      u"C:\\Program Files\\Corvanne\\antivirus\\"}) {
    win::ScopedMachine machine;
    SetProgramPath(&folder);
    OtherAntivirusFolder other;
    for (const Case& c : cases) {
      // A folder given with its backslash holds only what lies below it.
      const bool inside = c.inside && (folder.back() != u'\\' || std::u16string(c.path).size() > folder.size() - 1);
      EXPECT_EQ(other.Contains(c.path), inside) << "case " << (&c - cases) << (folder.back() == u'\\' ? " \\" : "");
    }
  }
}

TEST(OtherAntivirusFolder, IsReadOnceAndAnUnsetOrWrongTypedValueHoldsNothing) {
  win::ScopedMachine machine;
  {
    OtherAntivirusFolder unset;
    EXPECT_FALSE(unset.Contains(u"C:\\x.exe"));
  }
  const std::u16string empty;
  SetProgramPath(&empty);
  EXPECT_FALSE(OtherAntivirusFolder().Contains(u"C:\\x.exe"));
  const std::u16string expandable = u"C:\\Av";
  SetProgramPath(&expandable, win::REG_EXPAND_SZ);
  EXPECT_FALSE(OtherAntivirusFolder().Contains(u"C:\\Av\\x.exe"));

  ForgetOtherAntivirusFolder();
  const std::u16string folder = u"C:\\Av";
  SetProgramPath(&folder);
  EXPECT_TRUE(IsInOtherAntivirusFolder(u"C:\\Av\\x.exe"));
  const std::u16string moved = u"D:\\Elsewhere";
  SetProgramPath(&moved);
  EXPECT_TRUE(IsInOtherAntivirusFolder(u"C:\\Av\\x.exe"));  // kept for the process
  ForgetOtherAntivirusFolder();
}

TEST(OtherAntivirusFolder, ThreadsAskingTogetherReadItOnceAndAgree) {
  win::ScopedMachine machine;
  const std::u16string folder = u"C:\\Av";
  SetProgramPath(&folder);
  OtherAntivirusFolder other;
  std::atomic<int> inside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) inside += other.Contains(u"C:\\Av\\x.exe") ? 1 : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(inside.load(), 800);
}

TEST(ProfileFolders, ListsTheProfileFoldersOfTheVersionSkippingDotEntriesAndFiles) {
  struct Case {
    std::uint32_t build;
    const char16_t* profiles;  // null: this version lists nothing
  };
  const Case cases[] = {{2600, u"C:\\Documents and Settings\\"}, {3790, u"C:\\Documents and Settings\\"},
                        {7601, u"C:\\Users\\"},                    {6002, u"C:\\Users\\"},
                        {2195, nullptr},                           {10586, nullptr}};
  for (const Case& c : cases) {
    win::ScopedMachine machine;
    machine->os().build = c.build;
    for (const char16_t* root : {u"C:\\Documents and Settings\\", u"C:\\Users\\"}) {
      ASSERT_TRUE(sys_testing::MakeFile(std::u16string(root) + u"alice\\ntuser.dat"));
      ASSERT_TRUE(sys_testing::MakeFile(std::u16string(root) + u"Public\\desktop.ini"));
      ASSERT_TRUE(sys_testing::MakeFile(std::u16string(root) + u"notes.txt"));
    }
    std::vector<std::u16string> folders;
    const int listed = ListUserProfileFolders(&folders);
    if (c.profiles == nullptr) {
      EXPECT_EQ(listed, 0) << c.build;
      EXPECT_TRUE(folders.empty()) << c.build;
      continue;
    }
    EXPECT_EQ(listed, 1) << c.build;
    // The blank machine has its own "User" profile beside the two made here.
    const std::u16string p = c.profiles;
    std::vector<std::u16string> expected = {p + u"Public", p + u"alice"};
    if (p == u"C:\\Users\\") expected.push_back(p + u"User");
    std::sort(folders.begin(), folders.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folders, expected) << c.build;
  }
}

TEST(ProfileFolders, StopsAtTwentyFolders) {
  win::ScopedMachine machine;
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(sys_testing::MakeFile(u"C:\\Users\\user" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u"\\f"));
  }
  std::vector<std::u16string> folders;
  EXPECT_EQ(ListUserProfileFolders(&folders), 1);
  EXPECT_EQ(folders.size(), 20u);
}

}  // namespace
