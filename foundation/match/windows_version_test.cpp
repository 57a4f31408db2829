/*
 * Checks the code table by itself and then through a simulated machine whose reported build the
 * test changes between calls.
 */
#include "foundation/match/windows_version.h"

#include <gtest/gtest.h>

#include "platform/win/machine.h"

namespace {

TEST(WindowsVersionCode, FollowsTheBuildTable) {
  const struct {
    std::uint32_t build;
    int code;
  } cases[] = {{2195, 1}, {2600, 2}, {3790, 3}, {6000, 4}, {6002, 4}, {7000, 7}, {7600, 7},
               {7601, 7}, {8102, 8}, {8250, 8}, {8400, 8}, {8432, 8}, {8441, 8}, {8520, 8},
               {9200, 8}, {9600, 0}, {7602, 0}, {6003, 0}, {0, 0},    {19045, 0}};
  // 7602 and 6003 lie one past a listed build, so a range check in place of exact matching would
  // fail here.
  for (const auto& c : cases) EXPECT_EQ(WindowsVersionCodeOfBuild(c.build), c.code) << c.build;
}

TEST(WindowsVersionCode, ReadsTheRunningSystem) {
  win::ScopedMachine machine;
  EXPECT_EQ(GetWindowsVersionCode(), 7);  // the blank machine is Windows 7 SP1
  machine->os().build = 9600;
  EXPECT_EQ(GetWindowsVersionCode(), 0);
  machine->os().build = 9200;
  EXPECT_EQ(GetWindowsVersionCode(), 8);
  // The build is still 9200, so the 0 can come only from the failed read.
  machine->os().get_version_fails = true;
  EXPECT_EQ(GetWindowsVersionCode(), 0);
}

}  // namespace
