#include "platform/win/stand_in_calls.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/win/machine.h"

namespace {

TEST(StandInCalls, CountsCallsByLibraryFunctionAndArguments) {
  win::ScopedMachine machine;
  win::RecordStandInCall("ZUDirOraZiriv.dll", "RKFunctionEnable", "0");
  win::RecordStandInCall("ZUDirOraZiriv.dll", "RKFunctionEnable", "1");
  win::RecordStandInCall("ROZUDodur.dll", "DllGetFileMonProxy");
  const std::string one = "1";
  EXPECT_EQ(win::CountStandInCalls(*machine, "zudiroraziriv.DLL", "RKFunctionEnable"), 2u);
  EXPECT_EQ(win::CountStandInCalls(*machine, "ZUDirOraZiriv.dll", "RKFunctionEnable", &one), 1u);
  EXPECT_EQ(win::CountStandInCalls(*machine, "ZUDirOraZiriv.dll", "rkfunctionenable"), 0u);
  const auto calls = win::StandInCalls(*machine);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].function, "DllGetFileMonProxy");
  EXPECT_EQ(calls[2].args, "");
}

TEST(StandInCalls, CallsFromManyThreadsAreAllKept) {
  win::ScopedMachine machine;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) win::RecordStandInCall("VIDov.dll", "CpmInit");
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(win::CountStandInCalls(*machine, "VIDov.dll", "CpmInit"), 1000u);
}

}  // namespace
