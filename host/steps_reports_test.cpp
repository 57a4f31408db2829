// The reports check: what a script says is read with its errors, and a run's handled reports
// meet it or not.
#include "host/steps_reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/run_report.h"
#include "host/run_state.h"
#include "host/scenario.h"
#include "host/scenario_test_support.h"

namespace {

class ReportsExpectation : public host_testing::ScenarioFolderTest {
 protected:
  // Checks the first expectation of `line` against a run that has handled `run`'s reports.
  host::ExpectationRecord Check(const std::string& line, host::RunState& run) {
    host::Scenario s;
    std::string error;
    EXPECT_TRUE(Load(line + "\n", root_ / "machine", &s, &error)) << error;
    host::ExpectationRecord rec;
    if (s.steps.empty() || s.steps[0].expectations.empty()) return rec;
    s.steps[0].expectations[0]->Check(run, &rec);
    return rec;
  }
};

void Report(host::ReportWatch& watch, std::int32_t kind, std::uint32_t process, const char16_t* subject,
            std::initializer_list<const char16_t*> modules) {
  std::vector<ReportModuleNote> notes;
  for (const char16_t* m : modules) notes.push_back({m, u"", 0});
  ReportNote note;
  note.kind = kind;
  note.process_key = process;
  note.item_id = 13010;
  note.subject_path = subject;
  note.target = u"C:\\t.txt";
  note.module_count = notes.size();
  note.modules = notes.data();
  watch.OnReport(note);
}

TEST_F(ReportsExpectation, TheHandledReportsMustBeThoseListedInOrder) {
  host::RunOptions options;
  host::RunState run(options, stdout);
  EXPECT_TRUE(Check(R"({"expect": {"reports": 0}})", run).met);
  Report(run.reports, 1, 2412, u"C:\\a.exe", {u"C:\\x.dll"});
  Report(run.reports, 2, 2412, u"C:\\a.exe", {});
  struct Case {
    std::string line;
    bool met;
    std::string detail;
  };
  const Case cases[] = {
      {R"({"expect": {"reports": 2}})", true, ""},
      {R"({"expect": {"reports": [{"kind": 1, "item": 13010, "process": 2412, "subject": "C:\\a.exe",
           "target": "C:\\t.txt", "modules": ["C:\\x.dll"]}, {"kind": 2, "modules": []}]}})",
       true, ""},
      {R"({"expect": {"reports": [{}, {}]}})", true, ""},
      {R"({"expect": {"reports": [{"kind": 1}, {"kind": 1}]}})", false, "report 2: kind 2"},
      {R"({"expect": {"reports": [{"modules": ["C:\\y.dll"]}, {}]}})", false, "report 1: modules [\"C:\\x.dll\"]"},
      {R"({"expect": {"reports": [{}]}})", false, "2 reports handled"},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
    const host::ExpectationRecord rec = Check(line, run);
    EXPECT_EQ(rec.met, c.met) << c.line;
    EXPECT_EQ(rec.detail, c.detail) << c.line;
  }
}

TEST_F(ReportsExpectation, RefusesWhatItDoesNotKnow) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"expect": {"reports": "some"}})", "\"reports\" is a number or a list of reports"},
      {R"({"expect": {"reports": [{"kind": 1, "pid": 3}]}})", "pid"},
      {R"({"expect": {"reports": [{"modules": "C:\\x.dll"}]}})", "\"modules\" is a list of paths"},
  };
  for (const auto& [line, message] : cases) {
    host::Scenario s;
    std::string error;
    EXPECT_FALSE(Load(std::string(line) + "\n", root_ / "machine", &s, &error)) << line;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}

}  // namespace
