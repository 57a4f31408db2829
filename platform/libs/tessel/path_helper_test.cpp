#include "platform/libs/tessel/path_helper.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/win/file_system.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "platform/win/sim_file_system.h"

namespace {

using fshelper::PathHelper;

TEST(PathHelper, FoldersAsCallersJoinThem) {
  for (bool is_64bit : {false, true}) {
    win::ScopedMachine machine;
    machine->os().is_64bit = is_64bit;
    const std::u16string program_files = is_64bit ? u"C:\\Program Files (x86)" : u"C:\\Program Files";
    // The program folder and the application-data folder end with a backslash; the program-data
    // folder is given as the known folder is, for PathCombineW.
    EXPECT_EQ(std::u16string(PathHelper::GetAppFolder()), program_files + u"\\Varnholt\\");
    EXPECT_EQ(std::u16string(PathHelper::GetAppDataFolder()),
              win::KnownFolderPath(win::KnownFolder::kAppData) + u"\\");
    EXPECT_EQ(std::u16string(PathHelper::GetProgramDataFolder()), u"C:\\ProgramData");
  }
}

TEST(PathHelper, AnswersTheCurrentMachineAndEarlierAnswersStayValid) {
  win::ScopedMachine first;
  const char16_t* before = PathHelper::GetAppFolder();
  const std::u16string before_text = before;
  {
    win::ScopedMachine second;
    ASSERT_TRUE(second->sim_files().SetKnownFolder(win::KnownFolder::kProgramFolder, u"D:\\Apps\\Varnholt"));
    EXPECT_EQ(std::u16string(PathHelper::GetAppFolder()), u"D:\\Apps\\Varnholt\\");
    // A pointer handed out before is the caller's for the process's life.
    EXPECT_EQ(std::u16string(before), before_text);
  }
  EXPECT_EQ(PathHelper::GetAppFolder(), before);

  win::Machine* saved = win::SetCurrentMachine(nullptr);
  EXPECT_EQ(std::u16string(PathHelper::GetAppFolder()), u"");
  EXPECT_EQ(std::u16string(PathHelper::GetProgramDataFolder()), u"");
  win::SetCurrentMachine(saved);
}

}  // namespace
