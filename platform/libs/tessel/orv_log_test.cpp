/*
 * Logs through ORVLogV and checks both places a line can go: the list kept on the machine and the
 * optional log file. The kept list holds tag and text as formatted, while the file adds a local
 * time stamp, the tag in brackets and a line end. Both belong to the fixture's machine, so
 * settings, clock and lines start afresh with each test. The last test logs from several threads
 * and then overfills the kept list.
 */
#include "platform/libs/tessel/orv_log.h"

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/libs/tessel/tessel_settings.h"
#include "platform/libs/tessel/tessel_test_support.h"
#include "platform/win/clock.h"
#include "platform/win/machine.h"

namespace {

using tessel_testing::MakeFolder;
using tessel_testing::ReadText;

constexpr const char16_t* kLogFile = u"C:\\Program Files\\Varnholt\\Log\\rtp.log";

class OrvLog : public ::testing::Test {
 protected:
  // The folder is made first because logging creates a missing file but not a missing folder. The
  // settings are read, changed and stored whole, since SetSettings replaces all of them.
  void UseLogFile() {
    MakeFolder(u"C:\\Program Files\\Varnholt\\Log");
    tessel::TesselSettings s = tessel::GetSettings(*machine);
    s.log_file = kLogFile;
    tessel::SetSettings(*machine, s);
  }
  win::ScopedMachine machine;
};

TEST_F(OrvLog, KeepsEachFormattedLine) {
  EXPECT_EQ(ORVLogV(u"Gantry", u"Install Path [%s].", u"C:\\Program Files\\Varnholt"), 1);
  ORVLogV(u"RtpSvcContorller", u"=======  Control OrvRtp Service..\r\n\tCommand Line: %s\r\n", u"\"x\" -i");
  ORVLogV(u"Gantry", u"OpenProcess failed [%d].", 5);
  // A null tag is logged as an empty one, whereas a null format logs nothing.
  ORVLogV(nullptr, u"untagged");
  const std::vector<tessel::LogLine> lines = tessel::KeptLines(*machine);
  // Stops the test here if lines are missing, as the checks below index into the list.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].tag, u"Gantry");
  EXPECT_EQ(lines[0].text, u"Install Path [C:\\Program Files\\Varnholt].");
  EXPECT_EQ(lines[1].text, u"=======  Control OrvRtp Service..\r\n\tCommand Line: \"x\" -i\r\n");
  EXPECT_EQ(lines[2].text, u"OpenProcess failed [5].");
  EXPECT_EQ(lines[3].tag, u"");

  // Nothing to log: no line.
  EXPECT_EQ(ORVLogV(u"Gantry", nullptr), 0);
  EXPECT_EQ(tessel::KeptLines(*machine).size(), 4u);
  // No log file configured: nothing is written anywhere on the machine.
  EXPECT_EQ(ReadText(kLogFile), "");

  tessel::ClearKeptLines(*machine);
  EXPECT_TRUE(tessel::KeptLines(*machine).empty());
  // With no current machine the call must return 0 and touch nothing. The saved machine is put
  // back before the fixture ends.
  win::Machine* saved = win::SetCurrentMachine(nullptr);
  EXPECT_EQ(ORVLogV(u"Gantry", u"after the machine is gone"), 0);
  win::SetCurrentMachine(saved);
}

TEST_F(OrvLog, AppendsStampedLinesToTheConfiguredFile) {
  UseLogFile();
  // 2024-03-05 06:07:08.009 UTC, shown in local time two hours ahead.
  machine->clock().SetManual(1000, 1709618828009LL);
  // The offset is in minutes, so 120 turns 06:07 into 08:07. The clock is set by hand, which gives
  // all three lines the same stamp.
  machine->clock().set_settings({120});
  // The three calls cover a text that needs a CRLF added, one that already ends with it, and a
  // non-ASCII letter that becomes two UTF-8 bytes.
  ORVLogV(u"Gantry", u"Missing arguments, the program will exit.");
  ORVLogV(u"FileInstaller", u"CopyFile Successed:\r\n\tSrc:%s\r\n\tDst:%s\r\n", u"C:\\a.sys", u"C:\\b.sys");
  ORVLogV(u"Gantry", u"Self Process Path [%s].", u"C:\\P\u00e9");
  EXPECT_EQ(ReadText(kLogFile),
            "2024-03-05 08:07:08.009 [Gantry] Missing arguments, the program will exit.\r\n"
            "2024-03-05 08:07:08.009 [FileInstaller] CopyFile Successed:\r\n\tSrc:C:\\a.sys\r\n\tDst:C:\\b.sys\r\n"
            "2024-03-05 08:07:08.009 [Gantry] Self Process Path [C:\\P\xc3\xa9].\r\n");
  // A log file whose folder is missing loses the file line, never the kept one.
  tessel::TesselSettings s = tessel::GetSettings(*machine);
  s.log_file = u"C:\\NoSuchFolder\\rtp.log";
  tessel::SetSettings(*machine, s);
  ORVLogV(u"Gantry", u"still kept");
  EXPECT_EQ(tessel::KeptLines(*machine).back().text, u"still kept");
}

TEST_F(OrvLog, LinesFromManyThreadsStayWholeAndTheKeptOnesBounded) {
  UseLogFile();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) ORVLogV(u"Worker", u"thread %d line %03d end", t, i);
    });
  }
  // All writers must be done before the lines are counted.
  for (std::thread& th : threads) th.join();
  // Expects all 400 lines, so kMaxKeptLines must not be set below that.
  EXPECT_EQ(tessel::KeptLines(*machine).size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::istringstream file(ReadText(kLogFile));
  int count = 0;
  for (std::string line; std::getline(file, line); ++count) {
    // Guards the substr below, which needs at least five characters.
    ASSERT_GE(line.size(), 30u);
    EXPECT_NE(line.find("[Worker] thread "), std::string::npos) << line;
    // getline removes the line feed but leaves the carriage return of the CRLF.
    EXPECT_EQ(line.substr(line.size() - 5), " end\r") << line;
  }
  EXPECT_EQ(count, kThreads * kPerThread);

  tessel::ClearKeptLines(*machine);
  // Default settings name no log file, so the loop below fills only the kept list.
  tessel::SetSettings(*machine, {});
  for (std::size_t i = 0; i < tessel::kMaxKeptLines + 10; ++i) ORVLogV(u"T", u"%u", static_cast<unsigned>(i));
  const std::vector<tessel::LogLine> kept = tessel::KeptLines(*machine);
  ASSERT_EQ(kept.size(), tessel::kMaxKeptLines);
  // Lines are numbered from 0 and ten too many are logged, so 0 to 9 are dropped and "10" is the
  // oldest left.
  EXPECT_EQ(kept.front().text, u"10");
}

}  // namespace
