// bulwark-host as a user or a tool runs it: the exit status says whether every expectation was
// met (0), one failed (1) or the scenario could not run (2, with a message naming the file and
// line); --json prints the same run as JSON Lines.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/host_fixture.h"

namespace {

using e2e::HostRun;
using e2e::HostRunTest;
namespace fs = std::filesystem;

// Plays small scenarios, written on the spot, and the shipped demo through the real host binary,
// and compares exit status and output with what each must give. A test writes its script with
// Scenario, hands the folder to Run, which waits for the process to end, and then reads the two
// captured streams. The text below is an unfinished JSON line: it closes the event but not the
// outer object, so whoever uses it must append an "expect" member and the last brace.
constexpr char kDriverDrop[] =
    R"({"event": {"name": "driver drop", "kind": "file", "operation": "write", "pid": 2412, )"
    R"("process": "C:\\Users\\User\\Downloads\\setup.exe", "path": "C:\\Windows\\System32\\drivers\\x.sys"}, )";

TEST_F(HostRunTest, BadScenariosEndWithStatusTwoAndNameTheFileAndLine) {
  struct Case {
    const char* name;
    const char* script;
    int line;
    const char* says;
  } cases[] = {
      {"unknown_step", "{\"profile\": \"demo\"}\n{\"launch\": {}}\n", 2, "unknown step \"launch\""},
      {"wrong_type", "{\"profile\": \"demo\"}\n{\"event\": {\"kind\": \"file\", \"operation\": \"write\", \"pid\": -3, \"path\": \"C:\\\\x\"}}\n",
       2, "\"pid\" must be a whole number"},
      {"not_json", "{\"profile\": \"demo\"}\n{\"event\": \n", 2, "not a JSON object"},
      {"missing_profile", "{\"profile\": \"no_such_machine\"}\n", 1, "does not exist"},
      {"late_setting", "{\"profile\": \"demo\"}\n{\"wait\": 0}\n{\"settings\": {\"watchdog_timeout_ms\": 10}}\n", 3,
       "must come before the first event"},
  };
  for (const Case& c : cases) {
    const fs::path folder = Scenario(c.name, c.script);
    // Run hands the text to a shell, so arguments are split at spaces; Engine() begins with a
    // space of its own and can be appended directly.
    const HostRun r = Run("run " + folder.string() + Engine());
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    const std::string where = (folder / "script.jsonl").string() + ":" + std::to_string(c.line) + ": ";
    EXPECT_NE(r.err.find(where), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
  }

  // This folder is never created, so there is no line to name and the message must give the folder
  // itself.
  HostRun r = Run("run " + (dir_ / "absent").string() + Engine());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find((dir_ / "absent").string()), std::string::npos) << r.err;

  fs::create_directories(dir_ / "empty");
  r = Run("run " + (dir_ / "empty").string() + Engine());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("script.jsonl: missing"), std::string::npos) << r.err;

  // Engine() is left out here, because the test passes its own --engine with a file that does not
  // exist.
  r = Run("run " + Scenario("no_engine", "{\"profile\": \"demo\"}\n").string() + " --engine " + (dir_ / "none.so").string());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot load"), std::string::npos) << r.err;

  // A work folder that holds something other than a machine is not emptied.
  fs::create_directories(dir_ / "precious");
  // The unnamed stream closes at the end of the statement, so the note is on disk before the host
  // starts.
  std::ofstream(dir_ / "precious" / "notes.txt") << "keep";
  r = Run("run " + Scenario("keep", "{\"profile\": \"demo\"}\n").string() + " --work " + (dir_ / "precious").string() + Engine());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("it is not replaced"), std::string::npos) << r.err;
  // Status 2 alone could also follow a deletion, so the file itself is looked for.
  EXPECT_TRUE(fs::exists(dir_ / "precious" / "notes.txt"));

  // No scenario and no terminal: the usage, not an interactive run.
  r = Run("");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
}

TEST_F(HostRunTest, AnExpectationThatFailsEndsWithStatusOne) {
  const fs::path folder = Scenario("wrong", std::string("{\"profile\": \"demo\"}\n") + kDriverDrop +
                                                R"("expect": {"verdict": "allow"}})" + "\n{\"expect\": {\"prompts\": 0}}\n");
  const HostRun r = Run("run " + folder.string() + Engine());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("\"driver drop\" allow: FAILED (line 2: block, item 1003, rule 12)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("expectations: 1 met, 1 failed"), std::string::npos) << r.out;
}

TEST_F(HostRunTest, JsonLinesCarryEveryEventAndTheSummary) {
  // The status is asserted, not just expected, since after a run that failed the lines below would
  // be read for nothing.
  const HostRun r = Run(std::string("run ") + BULWARK_DEMO_DIR + " --json" + Engine());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<nlohmann::json> events;
  // Stays null if no summary line comes; its members then read as null and the comparisons at the
  // end fail.
  nlohmann::json summary;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // A line that is not JSON makes parse throw, which fails the test.
    const nlohmann::json j = nlohmann::json::parse(line);  // every line is one JSON object
    if (j["type"] == "event") events.push_back(j);
    if (j["type"] == "summary") summary = j;
    EXPECT_TRUE(j["type"] != "expectation" || j["met"] == true) << line;
  }
  // Guards like this one stop the test before an index runs past the vector: 5 events cover
  // indexes 0 to 4, and the later guards widen that. The checks go by position, so an event added
  // to the demo shifts those after it.
  ASSERT_GE(events.size(), 5u) << r.out << "\nERR " << r.err;
  EXPECT_EQ(events[0]["verdict"], "block");
  EXPECT_EQ(events[0]["item"], 1003);
  EXPECT_EQ(events[0]["rule"], 12);
  EXPECT_EQ(events[1]["cause"], "default");
  // The raw verdict word of each reply, beside its reading.
  EXPECT_EQ(events[0]["verdict_word"], 1);
  EXPECT_EQ(events[1]["verdict_word"], 0);
  EXPECT_EQ(events[2]["cause"], "prompt");
  EXPECT_EQ(events[2]["prompt"], "block");
  EXPECT_EQ(events[3]["cause"], "decided");
  ASSERT_GE(events.size(), 7u);
  EXPECT_EQ(events[4]["prompt"], "block always");
  EXPECT_EQ(events[5]["cause"], "decided");
  EXPECT_EQ(events[5]["rule"], 8);
  ASSERT_GE(events.size(), 8u);
  EXPECT_EQ(events[6]["item"], 4101);
  EXPECT_EQ(events[6]["prompt"], "allow");
  ASSERT_GE(events.size(), 10u);
  EXPECT_EQ(events[7]["verdict"], "allow");  // the signed tool
  EXPECT_EQ(events[7]["rule"], 31);
  EXPECT_EQ(events[8]["verdict"], "block");  // its unsigned copy
  EXPECT_EQ(events[8]["item"], 3003);
  ASSERT_GE(events.size(), 11u);
  EXPECT_EQ(events[9]["verdict"], "allow");  // the signed writer the checklist passes
  EXPECT_EQ(events[9]["rule"], 10);
  EXPECT_EQ(events[10]["prompt"], "never answered");
  EXPECT_EQ(summary["events"], events.size());
  // These match the events above that carry a prompt, numbers 2, 4, 6 and 10, so one that is never
  // answered still counts.
  EXPECT_EQ(summary["prompted"], 4);
  EXPECT_EQ(summary["expectations_failed"], 0);
  EXPECT_EQ(summary["protocol_violations"], 0);
}

}  // namespace
