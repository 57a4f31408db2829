#include "foundation/log/logger.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/log/log_file.h"
#include "foundation/log/log_test_support.h"

namespace {

using log_testing::LogMachine;
using log_testing::SetSwitch;

constexpr std::uint32_t kUnset = 0xFFFFFFFF;

TEST(LoggerTest, SwitchesChooseTheLogger) {
  const struct {
    std::uint32_t to_file;
    std::uint32_t to_view;
    int choice;
  } cases[] = {
      {kUnset, kUnset, 0}, {1, kUnset, 2}, {kUnset, 1, 1}, {1, 1, 2},
      {0, 1, 1},           {2, 1, 1},      {2, 2, 0},      {0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "file " << c.to_file << ", view " << c.to_view);
    LogMachine m;
    EXPECT_EQ(ReadLogSwitch(), 0);  // no key at all
    if (c.to_file != kUnset) SetSwitch(u"EnableLogToFile", c.to_file);
    if (c.to_view != kUnset) SetSwitch(u"EnableLogToView", c.to_view);
    EXPECT_EQ(ReadLogSwitch(), c.choice);

    ResetLoggerForTesting();
    LogBase* logger = GetLogger();
    EXPECT_EQ(GetLogger(), logger);  // chosen once
    auto* file = dynamic_cast<LogFile*>(logger);
    auto* view = dynamic_cast<LogView*>(logger);
    EXPECT_EQ(file != nullptr, c.choice == 2);
    EXPECT_EQ(view != nullptr, c.choice == 1);
    if (file) {
      EXPECT_TRUE(file->started());  // started before it is published
    }
    EXPECT_EQ(logger->LogW(0, 0, u"%s", u"x"), 1);
    EXPECT_EQ(logger->LogA(0, 0, "%s", "x"), 1);
    EXPECT_EQ(logger->Uninit(), 1);
    EXPECT_EQ(win::GetFileAttributesW(log_testing::kLog) != win::INVALID_FILE_ATTRIBUTES, c.choice == 2);
    ResetLoggerForTesting();
  }
}

}  // namespace
