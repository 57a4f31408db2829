// Fault runs through the real host: the host killed in the middle of a scenario that stores
// permanent choices, and the decision log write-locked by another program. (A full disk and a
// tray endpoint taken by a file or a folder are in host_safety_test.cpp.)
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/e2e/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using e2e::HostRun;

class FaultRunTest : public e2e::HostRunTest {
 protected:
  fs::path ScenarioOf(const std::string& name) {
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    fs::copy_file(fs::path(BULWARK_FAULT_RUNS) / (name + ".jsonl"), folder / "script.jsonl");
    return folder;
  }
  static fs::path LogDatabase(const fs::path& work) { return work / "c" / "ProgramData" / "Varnholt" / "RtpLogData.db"; }
};

std::string OneValue(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }
  sqlite3_finalize(s);
  return out;
}

TEST_F(FaultRunTest, AKillMidScenarioLosesNoStoredChoiceAndLeavesALoadableMachine) {
  const fs::path work = dir_ / "work";
  const fs::path out = dir_ / "killed.out";
  const pid_t pid = e2e::SpawnHost({"run", ScenarioOf("killed_with_choices").string(), "--json", "--work", work.string(),
                                    "--engine", BULWARK_ENGINE},
                                   out);
  ASSERT_GT(pid, 0);
  const bool stored = e2e::WaitForText(out, "all choices stored");
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(stored) << e2e::Slurp(out);

  // The choices whose prompts were answered before the kill, by their subjects.
  std::set<std::string> answered;
  std::istringstream lines(e2e::Slurp(out));
  std::string line;
  while (std::getline(lines, line)) {
    const nlohmann::json j = nlohmann::json::parse(line);
    if (j["type"] == "event" && j["cause"] == "prompt") answered.insert(j["subject"].get<std::string>());
  }
  EXPECT_EQ(answered.size(), 4u);

  // The same machine again: it loads, its database is sound and holds every choice.
  const HostRun show = Run("show " + work.string());
  EXPECT_EQ(show.status, 0) << show.err;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(LogDatabase(work).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(OneValue(db, "PRAGMA integrity_check"), "ok");
  for (const std::string& subject : answered) {
    const std::string sql = "SELECT count(*) FROM choices WHERE subject = '" + subject + "'";
    EXPECT_EQ(OneValue(db, sql.c_str()), "1") << subject;
  }
  sqlite3_close(db);
}

// Write-locked, so that readers go on (the choices are still looked up). Before, every logged
// decision waited out the log's 2-second busy time-out on the deciding thread, past the
// 1.5-second watchdog, and its row was lost without a word.
TEST_F(FaultRunTest, ALockedDecisionLogHoldsUpNoDecisionAndItsDroppedRowsAreCounted) {
  const fs::path work = dir_ / "work";
  const fs::path out = dir_ / "locked.out";
  const pid_t pid = e2e::SpawnHost({"run", ScenarioOf("locked_log").string(), "--json", "--work", work.string(),
                                    "--engine", BULWARK_ENGINE},
                                   out);
  ASSERT_GT(pid, 0);
  const bool ready = e2e::WaitForText(out, "lock the decision log now");
  sqlite3* other = nullptr;
  const bool locked = ready && sqlite3_open(LogDatabase(work).c_str(), &other) == SQLITE_OK &&
                      sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (other) {
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  ASSERT_TRUE(locked) << e2e::Slurp(out);
  // Every expectation held, the watchdog's silence among them.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << e2e::Slurp(out);
  nlohmann::json summary;
  std::istringstream lines(e2e::Slurp(out));
  std::string line;
  while (std::getline(lines, line)) {
    const nlohmann::json j = nlohmann::json::parse(line);
    if (j["type"] == "summary") summary = j;
  }
  EXPECT_EQ(summary["watchdog_answers"], 0);
  EXPECT_EQ(summary["log_rows_dropped"], 4) << summary.dump();
}

}  // namespace
