/*
 * These tests check path extraction from command lines, process image and command-line queries,
 * parent lookup and the debug-privilege switch. Each runs on a fresh simulated machine, whose
 * files or process table it fills first and then queries through the static methods. Output
 * buffers are mostly preset to "stale", so a call that writes nothing, or fails without clearing,
 * is noticed. Undersized buffers check that texts are refused whole and not shortened.
 */
#include "platform/libs/tessel/file_cmd_helper.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/libs/tessel/process_handler.h"
#include "platform/libs/tessel/tessel_settings.h"
#include "platform/libs/tessel/tessel_test_support.h"
#include "platform/win/last_error.h"
#include "platform/win/machine.h"
#include "platform/win/path_text.h"
#include "platform/win/processes.h"

namespace {

using tessel_testing::MakeFolder;
using tessel_testing::WriteText;

// The command line defaults to empty for tests that look only at image paths.
win::ProcessRecord Record(win::DWORD pid, win::DWORD parent, const std::u16string& image,
                          const std::u16string& command_line = u"") {
  win::ProcessRecord r;
  r.process_id = pid;
  r.parent_process_id = parent;
  r.image_path = image;
  r.command_line = command_line;
  return r;
}

// Members are initialised in declaration order, and `table` refers into `machine`, so `machine`
// has to stay first.
class ProcessQueries : public ::testing::Test {
 protected:
  win::ScopedMachine machine;
  win::Processes& table = win::MachineProcesses(*machine);
};

TEST_F(ProcessQueries, PathFromCommandLine) {
  MakeFolder(u"C:\\Program Files\\Varnholt");
  WriteText(u"C:\\Program Files\\Varnholt\\OrvRtp.exe", "x");
  MakeFolder(u"C:\\Tools");
  WriteText(u"C:\\Tools\\run.exe", "x");
  struct Case {
    std::u16string command_line;
    win::DWORD length;
    std::u16string want;
  };
  // In the last case the limit of 16 is exactly the length of "C:\Tools\run.exe" (3 for the drive
  // and backslash, 6 for "Tools\", 7 for the name), so "-trailing" is never seen. The second case
  // names no existing file: a quoted path is taken as written, without a file check.
  const std::vector<Case> cases = {
      {u"\"C:\\Program Files\\Varnholt\\OrvRtp.exe\" -i", 260, u"C:\\Program Files\\Varnholt\\OrvRtp.exe"},
      {u"  \"C:\\No Such\\x.exe\"", 260, u"C:\\No Such\\x.exe"},
      // Unquoted with blanks: the first blank-ended prefix that names a file, as CreateProcessW.
      {u"C:\\Program Files\\Varnholt\\OrvRtp.exe -s", 260, u"C:\\Program Files\\Varnholt\\OrvRtp.exe"},
      {u"C:\\Tools\\run -x", 260, u"C:\\Tools\\run.exe"},
      // Nothing exists: the first token.
      {u"C:\\Missing\\a.exe /q", 260, u"C:\\Missing\\a.exe"},
      // Only `length` characters are read.
      {u"C:\\Tools\\run.exe-trailing", 16, u"C:\\Tools\\run.exe"},
  };
  for (const Case& c : cases) {
    char16_t out[260] = u"stale";
    EXPECT_TRUE(KVFileCmdHelper::KVGetPathFromCmdLine(c.command_line.c_str(), c.length, nullptr, 0, out, 260));
    EXPECT_EQ(std::u16string(out), c.want);
  }

  // The path needs 17 characters with its terminator, so 8 are too few.
  char16_t small[8];
  win::SetLastError(0);
  EXPECT_FALSE(KVFileCmdHelper::KVGetPathFromCmdLine(u"C:\\Tools\\run.exe", 260, nullptr, 0, small, 8));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  char16_t out[260];
  // Blanks alone, an empty pair of quotes and a null command line all name no executable.
  EXPECT_FALSE(KVFileCmdHelper::KVGetPathFromCmdLine(u"   ", 260, nullptr, 0, out, 260));
  EXPECT_FALSE(KVFileCmdHelper::KVGetPathFromCmdLine(u"\"\" -x", 260, nullptr, 0, out, 260));
  EXPECT_FALSE(KVFileCmdHelper::KVGetPathFromCmdLine(nullptr, 260, nullptr, 0, out, 260));
}

TEST_F(ProcessQueries, ImagePathSpelledAsTheProgramFolder) {
  // The program folder differs between 32-bit and 64-bit systems, so the respelling is checked
  // against both.
  for (bool is_64bit : {false, true}) {
    machine->os().is_64bit = is_64bit;
    const std::u16string folder = is_64bit ? u"C:\\Program Files (x86)\\Varnholt\\" : u"C:\\Program Files\\Varnholt\\";
    std::u16string lower_folder = folder;
    // Only ASCII capitals are lowered, by adding 32 ('P', 80, becomes 'p', 112), giving a folder
    // text that differs from the real one in case alone.
    for (char16_t& u : lower_folder) u = (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 32) : u;
    struct Case {
      std::u16string recorded;
      std::u16string want;
    };
    // The sibling case drops the folder's final backslash and appends "X\a.exe", giving
    // "...\varnholtX\a.exe", which a prefix test without the backslash would wrongly accept.
    const std::vector<Case> cases = {
        {lower_folder + u"ORVTray.exe", folder + u"ORVTray.exe"},
        {lower_folder + u"1.0.0.1\\OrvRtp.exe", folder + u"1.0.0.1\\OrvRtp.exe"},
        {folder + u"Sub\\x.exe", folder + u"Sub\\x.exe"},
        // Outside the folder, and a sibling that merely shares its name's beginning, stay as recorded.
        {u"c:\\windows\\explorer.exe", u"c:\\windows\\explorer.exe"},
        {lower_folder.substr(0, lower_folder.size() - 1) + u"X\\a.exe",
         lower_folder.substr(0, lower_folder.size() - 1) + u"X\\a.exe"},
    };
    // Numbering restarts at 600 in the second round, so the checks need a newly added record to
    // take the place of the older one with the same id.
    win::DWORD pid = 600;
    for (const Case& c : cases) {
      table.Add(Record(pid, 4, c.recorded));
      char16_t out[260] = u"stale";
      EXPECT_TRUE(KVFileCmdHelper::KVGetProcessImgPath(pid, out, 260));
      EXPECT_EQ(std::u16string(out), c.want);
      // The callers' case-sensitive test for the product's processes holds exactly for those inside.
      EXPECT_EQ(std::u16string(out).find(folder) != std::u16string::npos,
                win::path_text::StartsWithFold(c.recorded, folder));
      ++pid;
    }
  }

  char16_t out[260] = u"stale";
  win::SetLastError(0);
  // No record has id 9999; besides the error, the stale text must be gone.
  EXPECT_FALSE(KVFileCmdHelper::KVGetProcessImgPath(9999, out, 260));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(std::u16string(out), u"");
  EXPECT_FALSE(KVFileCmdHelper::KVGetProcessImgPath(0, out, 260));
  table.Add(Record(700, 4, u"C:\\Windows\\System32\\svchost.exe"));
  // The recorded path has 31 characters and lies outside the program folder, so it is copied as
  // recorded and cannot fit in 10.
  EXPECT_FALSE(KVFileCmdHelper::KVGetProcessImgPath(700, out, 10));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(ProcessQueries, CommandLineImagePathAndParent) {
  table.Add(Record(500, 4, u"C:\\Windows\\explorer.exe", u"C:\\Windows\\Explorer.EXE"));
  table.Add(Record(800, 500, u"C:\\Windows\\System32\\cmd.exe", u"cmd.exe /c script.bat"));
  // No record has id 123, so this process stands for one whose parent has exited.
  table.Add(Record(900, 123, u"C:\\orphan.exe", u"orphan"));

  char16_t cmd[260] = u"stale", img[260] = u"stale";
  EXPECT_TRUE(KVFileCmdHelper::KVGetProcessCmdLineAndImgPathW(800, cmd, 260, img, 260));
  EXPECT_EQ(std::u16string(cmd), u"cmd.exe /c script.bat");
  EXPECT_EQ(std::u16string(img), u"C:\\Windows\\System32\\cmd.exe");
  char16_t only[260] = u"stale";
  // Asking for one text alone must work in both directions. The same buffer is reused for the
  // image path, so the second result also has to replace the first.
  EXPECT_TRUE(KVFileCmdHelper::KVGetProcessCmdLineAndImgPathW(800, only, 260, nullptr, 0));
  EXPECT_EQ(std::u16string(only), u"cmd.exe /c script.bat");
  EXPECT_TRUE(KVFileCmdHelper::KVGetProcessCmdLineAndImgPathW(800, nullptr, 0, only, 260));
  EXPECT_EQ(std::u16string(only), u"C:\\Windows\\System32\\cmd.exe");
  EXPECT_FALSE(KVFileCmdHelper::KVGetProcessCmdLineAndImgPathW(800, nullptr, 0, nullptr, 0));
  // A command line that does not fit is refused, not cut, as the image path is.
  char16_t tiny[8];
  win::SetLastError(0);
  // "cmd.exe /c script.bat" takes 22 characters with its terminator. The image path would fit, yet
  // the whole call fails.
  EXPECT_FALSE(KVFileCmdHelper::KVGetProcessCmdLineAndImgPathW(800, tiny, 8, img, 260));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(KVFileCmdHelper::KVGetProcessCmdLineAndImgPathW(4242, cmd, 260, img, 260));

  char16_t parent[260] = u"stale";
  win::DWORD parent_id = 0;
  EXPECT_TRUE(CKVProcessHandler::KVGetParentProcessPath(800, parent, 260, &parent_id));
  EXPECT_EQ(parent_id, 500u);
  EXPECT_EQ(std::u16string(parent), u"C:\\Windows\\explorer.exe");
  // A parent that has exited: its id is known, its path is not.
  parent_id = 0;
  // The id comes from the child's own record and is delivered although the call fails, while the
  // path buffer is emptied.
  EXPECT_FALSE(CKVProcessHandler::KVGetParentProcessPath(900, parent, 260, &parent_id));
  EXPECT_EQ(parent_id, 123u);
  EXPECT_EQ(std::u16string(parent), u"");
  EXPECT_FALSE(CKVProcessHandler::KVGetParentProcessPath(4242, parent, 260, &parent_id));
  // The parent is on record here, so the failure comes from the 5-character buffer.
  EXPECT_FALSE(CKVProcessHandler::KVGetParentProcessPath(800, parent, 5, &parent_id));
}

TEST_F(ProcessQueries, DebugPrivilegeOnThenOff) {
  // A new machine starts with the privilege off, and the state is read back from that same
  // machine.
  EXPECT_FALSE(tessel::DebugPrivilegeEnabled(*machine));
  EXPECT_TRUE(KVFileCmdHelper::KVEnableDebugPrivilege(1));
  EXPECT_TRUE(tessel::DebugPrivilegeEnabled(*machine));
  EXPECT_TRUE(KVFileCmdHelper::KVEnableDebugPrivilege(0));
  EXPECT_FALSE(tessel::DebugPrivilegeEnabled(*machine));
  // One switch on and one switch off are counted, so the total tells them apart from a privilege
  // that was never touched.
  EXPECT_EQ(tessel::DebugPrivilegeSwitches(*machine), 2u);
}

}  // namespace
