#include "foundation/sys/sys_redirect.h"

#include <gtest/gtest.h>

#include "platform/win/machine.h"

namespace {

struct RewriteCase {
  bool is_64bit;
  const char16_t* path;
  std::size_t capacity;  // 0: the path's length and its terminator, plus one
  int to_sysnative;
  const char16_t* sysnative_form;
  int back;  // what SysnativeToSystem32 answers on that form
  const char16_t* back_form;
};

std::u16string Apply(int (CSysRedirect::*rewrite)(char16_t*, std::size_t), CSysRedirect& r, const std::u16string& text,
                     std::size_t capacity, int* result) {
  std::u16string buffer = text;
  buffer.resize(std::max(capacity, text.size() + 1), u'\0');
  *result = (r.*rewrite)(buffer.data(), capacity);
  return std::u16string(buffer.c_str());
}

TEST(SysRedirect, RewritesOnlySystem32PathsOn64BitWindowsAndOnlyWhenTheyFit) {
  const RewriteCase cases[] = {
      {true, u"C:\\Windows\\System32\\drivers\\x.sys", 0, 1, u"C:\\Windows\\Sysnative\\drivers\\x.sys", 1,
       u"C:\\Windows\\System32\\drivers\\x.sys"},
      {true, u"c:\\windows\\SYSTEM32\\cmd.exe", 0, 1, u"c:\\windows\\Sysnative\\cmd.exe", 1,
       u"c:\\windows\\System32\\cmd.exe"},
      {true, u"C:\\Windows\\System32", 0, 0, u"C:\\Windows\\System32", 0, nullptr},  // no backslash after it
      {true, u"C:\\Windows\\System32x\\a.exe", 0, 0, u"C:\\Windows\\System32x\\a.exe", 0, nullptr},
      {true, u"C:\\Windows\\notepad.exe", 0, 0, u"C:\\Windows\\notepad.exe", 0, nullptr},
      // 25 units grow to 26 and the terminator: a buffer of 26 cannot take the rewrite.
      {true, u"C:\\Windows\\System32\\a.exe", 26, 0, u"C:\\Windows\\System32\\a.exe", 0, nullptr},
      {true, u"C:\\Windows\\System32\\a.exe", 27, 1, u"C:\\Windows\\Sysnative\\a.exe", 1,
       u"C:\\Windows\\System32\\a.exe"},
      {false, u"C:\\Windows\\System32\\a.exe", 0, 0, u"C:\\Windows\\System32\\a.exe", 0, nullptr},
      {false, u"C:\\Windows\\Sysnative\\a.exe", 0, 0, u"C:\\Windows\\Sysnative\\a.exe", 0, nullptr},
  };
  for (const RewriteCase& c : cases) {
    win::ScopedMachine machine;
    machine->os().is_64bit = c.is_64bit;
    CSysRedirect r;
    ASSERT_EQ(r.Init(c.is_64bit ? 1 : 0), 1);
    const std::u16string path = c.path;
    const std::size_t capacity = c.capacity != 0 ? c.capacity : path.size() + 2;
    int result = -1;
    const std::u16string sysnative = Apply(&CSysRedirect::System32ToSysnative, r, path, capacity, &result);
    EXPECT_EQ(result, c.to_sysnative) << "case " << (&c - cases);
    EXPECT_EQ(sysnative, c.sysnative_form) << "case " << (&c - cases);
    const std::u16string back = Apply(&CSysRedirect::SysnativeToSystem32, r, sysnative, sysnative.size() + 1, &result);
    EXPECT_EQ(result, c.back) << "case " << (&c - cases);
    if (c.back_form != nullptr) {
      EXPECT_EQ(back, c.back_form) << "case " << (&c - cases);
    }
  }
}

TEST(SysRedirect, InitReadsTheFoldersAndAnUnreadableFolderNeverMatches) {
  win::ScopedMachine machine;
  machine->os().is_64bit = true;
  CSysRedirect r;
  ASSERT_EQ(r.Init(1), 1);
  EXPECT_EQ(r.system32_folder(), u"C:\\Windows\\system32\\");
  EXPECT_EQ(r.sysnative_folder(), u"C:\\Windows\\Sysnative\\");
  EXPECT_EQ(r.regedit_path(), u"C:\\Windows\\regedit.exe");

  CSysRedirect never_initialised;  // empty folders: nothing is rewritten, even on 64-bit Windows
  char16_t path[64] = u"C:\\Windows\\System32\\a.exe";
  EXPECT_EQ(never_initialised.System32ToSysnative(path, 64), 0);
  char16_t bare[64] = u"\\";
  EXPECT_EQ(never_initialised.SysnativeToSystem32(bare, 64), 0);
}

TEST(SysRedirect, RedirectionSwitchWorksOnlyOn64BitWindows) {
  for (bool is_64bit : {false, true}) {
    win::ScopedMachine machine;
    machine->os().is_64bit = is_64bit;
    void* saved = nullptr;
    const bool off = DisableFsRedirection(&saved);
    EXPECT_EQ(off, is_64bit);
    EXPECT_EQ(RevertFsRedirection(saved), is_64bit);
  }
}

}  // namespace
