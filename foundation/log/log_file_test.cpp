#include "foundation/log/log_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/log_test_support.h"

namespace {

using log_testing::kLog;
using log_testing::LogMachine;
using log_testing::ReadLogText;

std::size_t CountLines(const std::u16string& text) {
  std::size_t lines = 0;
  for (std::size_t at = text.find(u"\r\n"); at != std::u16string::npos; at = text.find(u"\r\n", at + 2)) ++lines;
  return lines;
}

// Waits (generously: the machine is shared) until the log holds `lines` lines.
std::u16string WaitForLines(std::size_t lines) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::u16string text = ReadLogText();
  while (CountLines(text) < lines && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = ReadLogText();
  }
  return text;
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(LogFileTest, LogPathIsTheParentOfTheExecutablesFolder) {
  const struct {
    std::u16string exe;
    std::u16string log;
  } cases[] = {
      {u"C:\\Program Files\\Varnholt\\bin\\host.exe", u"C:\\Program Files\\Varnholt\\KVHipsLog.txt"},
      {u"C:\\bin\\host.exe", u"C:\\KVHipsLog.txt"},
      {u"C:\\host.exe", u""},
      {u"host.exe", u""},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(LogFile::LogPathFor(c.exe), c.log) << Narrow(c.exe);
}

TEST(LogFileTest, WritesStampedLinesAndNeverReadsAMessageAsAFormat) {
  LogMachine m;
  LogFile log;
  ASSERT_EQ(log.Init(), 1);
  EXPECT_EQ(log.path(), kLog);
  EXPECT_EQ(log.LogW(0, 0, u"wide %s %d", u"100% %s %n", 7), 1);
  EXPECT_EQ(log.LogA(0, 0, "narrow %s", "50%d"), 1);
  const std::u16string text = WaitForLines(2);
  EXPECT_EQ(log.Uninit(), 1);
  EXPECT_FALSE(log.started());

  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.front(), u'\xFEFF');  // no byte-order mark
  const std::string lines = Narrow(text);
  const std::regex wide(R"(^\(\d+\.\d+\.\d+ \d+:\d+:\d+\) Tid\[\d+\] - wide 100% %s %n 7\r\n)");
  const std::regex narrow(R"(\r\n\(\d+-\d+-\d+ \d+:\d+:\d+\) Tid\[\d+\] - narrow 50%d\r\n$)");
  EXPECT_TRUE(std::regex_search(lines, wide)) << lines;
  EXPECT_TRUE(std::regex_search(lines, narrow)) << lines;
}

TEST(LogFileTest, AppendsToTheExistingLogAndReplacesOneOver100MiB) {
  const struct {
    const char* name;
    std::uintmax_t size;
    bool replaced;
  } cases[] = {
      {"exactly 100 MiB", LogFile::kMaxFileBytes, false},
      {"150 MiB", 150ull << 20, true},
      {"4 GiB and 16 bytes (low word small)", (4ull << 30) + 16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogMachine m;
    {
      const win::HANDLE f = win::CreateFileW(kLog, win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                             win::FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(f, win::INVALID_HANDLE_VALUE);
      win::CloseHandle(f);
    }
    std::filesystem::resize_file(log_testing::HostFile(kLog), c.size);  // sparse
    LogFile log;
    ASSERT_EQ(log.Init(), 1);
    log.LogW(0, 0, u"after");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const std::uintmax_t line_bytes = 60;  // more than any possible stamp and "after"
    while (std::chrono::steady_clock::now() < deadline &&
           std::filesystem::file_size(log_testing::HostFile(kLog)) == (c.replaced ? 0 : c.size)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    log.Uninit();
    const std::uintmax_t size = std::filesystem::file_size(log_testing::HostFile(kLog));
    if (c.replaced) {
      EXPECT_GT(size, 0u);
      EXPECT_LT(size, line_bytes * 2);
    } else {
      EXPECT_GT(size, c.size);
      EXPECT_LT(size, c.size + line_bytes * 2);
    }
  }
}

TEST(LogFileTest, MessageAfterUninitStaysQueuedAndTheNextInitDropsIt) {
  LogMachine m;
  LogFile log;
  ASSERT_EQ(log.Init(), 1);
  ASSERT_EQ(log.Uninit(), 1);
  EXPECT_EQ(log.LogW(0, 0, u"lost"), 1);
  EXPECT_EQ(log.QueuedForTesting(), 1u);
  ASSERT_EQ(log.Init(), 1);
  EXPECT_EQ(log.QueuedForTesting(), 0u);
  log.LogW(0, 0, u"kept");
  const std::u16string text = WaitForLines(1);
  log.Uninit();
  EXPECT_EQ(text.find(u"lost"), std::u16string::npos);
  EXPECT_NE(text.find(u"kept"), std::u16string::npos);
}

TEST(LogFileTest, InitFailsWithoutALogFolderAndStillQueues) {
  LogMachine m;
  win::ScopedCurrentProcess shallow(*m.machine, win::PlayedProcess{1234, u"C:\\host.exe"});
  LogFile log;
  EXPECT_EQ(log.Init(), 0);
  EXPECT_FALSE(log.started());
  EXPECT_EQ(log.LogA(0, 0, "queued"), 1);
  EXPECT_EQ(log.QueuedForTesting(), 1u);
  EXPECT_EQ(log.Uninit(), 1);
}

// More messages than the semaphore's maximum, from several threads: every one is written,
// because the writer empties the queue whenever it wakes.
TEST(LogFileTest, FiveThousandMessagesFromFourThreadsAreAllWritten) {
  LogMachine m;
  LogFile log;
  ASSERT_EQ(log.Init(), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 1250; ++i) log.LogW(0, 0, u"thread %d message %d", t, i);
    });
  }
  for (auto& t : threads) t.join();
  const std::u16string text = WaitForLines(5000);
  log.Uninit();
  EXPECT_EQ(CountLines(text), 5000u);
  EXPECT_NE(text.find(u"thread 3 message 1249\r\n"), std::u16string::npos);
}

}  // namespace
