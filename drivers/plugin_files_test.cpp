#include "drivers/plugin_files.h"

#include <gtest/gtest.h>

#include "platform/libs/com_server/test_file.h"
#include "platform/win/current_process.h"
#include "platform/win/machine.h"

namespace {

TEST(PluginFiles, BothNamesMustExistBesideTheExecutable) {
  win::ScopedMachine machine;
  win::ScopedCurrentProcess host(*machine, win::PlayedProcess{4321, u"C:\\Program Files\\Product\\host.exe"});
  EXPECT_EQ(ExecutableFolder(), u"C:\\Program Files\\Product");
  ASSERT_TRUE(com_server::WriteMachineFile(u"C:\\Program Files\\Product\\plugins\\VIDov.dll", "MZ"));
  EXPECT_EQ(PluginFilesExist(u"plugins\\VIDov.dll", u"derur.sys"), 0);
  ASSERT_TRUE(com_server::WriteMachineFile(u"C:\\Program Files\\Product\\derur.sys", "MZ"));
  EXPECT_EQ(PluginFilesExist(u"plugins\\VIDov.dll", u"derur.sys"), 1);
  EXPECT_EQ(PluginFilesExist(u"plugins\\VIDov.dll", u"derur64.sys"), 0);
}

TEST(PluginFiles, AnExecutablePathWithoutAFolderHasNoFiles) {
  win::ScopedMachine machine;
  win::ScopedCurrentProcess host(*machine, win::PlayedProcess{4321, u"host.exe"});
  EXPECT_EQ(ExecutableFolder(), u"");
  EXPECT_EQ(PluginFilesExist(u"a", u"b"), 0);
}

}  // namespace
