// The stand-in library checks: {"expect": {"stand_in_calls": [{"library": "ZUDirOraZiriv.dll",
// "function": "RKFunctionEnable", "args": "1", "count": 1}, ...]}} holds when the machine's log
// of stand-in calls has, for every entry, that many calls of the function (library names
// compared without regard to case; "args" compared exactly when given). Without "count" at
// least one call is wanted; "count": 0 says the function was never called.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/run_report.h"
#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/win/stand_in_calls.h"

namespace host {
namespace {

using nlohmann::json;

struct WantedCall {
  std::string library, function;
  std::optional<std::string> args;
  std::optional<std::uint64_t> count;
};

struct StandInCallsExpectation final : Expectation {
  std::vector<WantedCall> wanted;

  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "stand-in calls";
    if (run.machine == nullptr) {
      rec->detail = "no machine";
      return;
    }
    std::string differences;
    for (const WantedCall& w : wanted) {
      const std::size_t n = win::CountStandInCalls(*run.machine, w.library, w.function, w.args ? &*w.args : nullptr);
      const bool met = w.count ? n == *w.count : n > 0;
      if (met) continue;
      differences += w.library + "!" + w.function + (w.args ? "(" + *w.args + ")" : "") + " called " +
                     std::to_string(n) + " times; ";
    }
    rec->met = differences.empty();
    rec->detail = differences;
  }
};

std::shared_ptr<const Expectation> ReadStandInCalls(const LineContext& c, const json&, const std::string&,
                                                    const json& value, const ReadState&) {
  if (!value.is_array() || value.empty()) c.Fail("\"stand_in_calls\" is a list of {\"library\", \"function\"}");
  auto e = std::make_shared<StandInCallsExpectation>();
  for (const json& item : value) {
    const json& o = c.Object(item, "a \"stand_in_calls\" entry");
    c.OnlyKeys(o, "a \"stand_in_calls\" entry", {"library", "function", "args", "count"});
    WantedCall w;
    w.library = c.Text(o, "library");
    w.function = c.Text(o, "function");
    if (o.contains("args")) w.args = c.Text(o, "args");
    w.count = c.OptionalNumber(o, "count", 1000000);
    e->wanted.push_back(std::move(w));
  }
  return e;
}

constexpr ExpectKind kExpectKinds[] = {
    {"stand_in_calls", nullptr, &ReadStandInCalls},
};

}  // namespace

extern const StepFamily kStandInCallSteps = {"stand-in calls", {}, kExpectKinds};

}  // namespace host
