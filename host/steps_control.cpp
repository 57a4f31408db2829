// The engine- and machine-control family: steps that change the running engine or its machine
// between events (and before the first one): {"enable_group": NAME}, {"disable_group": NAME}
// through IHipsRuleEngine slots 8 and 9, and {"clock": {"advance_ms": N}}, which moves the
// machine's clock forward.
#include <memory>
#include <string>

#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/win/clock.h"
#include "platform/win/machine.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

using nlohmann::json;

// The longest a clock step may move the clock: ten years.
constexpr std::uint64_t kLongestClockMoveMs = 10ull * 366 * 24 * 3600 * 1000;

// Play reports the engine's answer without judging it: a failed result, or no rule engine at all,
// leaves a printed line and the run continues.
struct GroupStep final : StepAction {
  std::string group;
  bool enable = true;
  void Play(RunState& run) const override {
    const std::string what = std::string(enable ? "enable" : "disable") + " group \"" + group + "\"";
    if (run.rule_engine == nullptr) {
      run.printer.Info("engine", "engine: " + what + ": no IHipsRuleEngine");
      return;
    }
    const std::u16string name = KVStringUtils::Utf8ToWString(group);
    const win::HRESULT hr =
        enable ? run.rule_engine->EnablePolicyGroup(name.c_str()) : run.rule_engine->DisablePolicyGroup(name.c_str());
    // The result is printed as a plain number, so S_OK reads "-> 0".
    run.printer.Info("engine", "engine: " + what + " -> " + std::to_string(hr));
  }
};

struct ClockStep final : StepAction {
  std::uint64_t advance_ms = 0;
  void Play(RunState& run) const override {
    run.machine->clock().Shift(advance_ms);
    run.printer.Info("clock", "clock: moved forward " + std::to_string(advance_ms) + " ms");
  }
};

// Shared by both group lines. `key` must be present in the line, since line[key] on a const object
// does not allow for an absent one; ReadEnable and ReadDisable therefore pass the same text as
// their rows in kKinds.
void ReadGroup(const LineContext& c, const json& line, Step* step, const char* key, bool enable) {
  const json& value = line[key];
  if (!value.is_string() || value.get<std::string>().empty()) {
    c.Fail(std::string("\"") + key + "\" names a policy group, such as \"Process policies\"");
  }
  auto g = std::make_shared<GroupStep>();
  g->group = value.get<std::string>();
  g->enable = enable;
  step->action = std::move(g);
}

void ReadEnable(const LineContext& c, const json& line, ReadState&, Step* step) {
  ReadGroup(c, line, step, "enable_group", true);
}

void ReadDisable(const LineContext& c, const json& line, ReadState&, Step* step) {
  ReadGroup(c, line, step, "disable_group", false);
}

void ReadClock(const LineContext& c, const json& line, ReadState&, Step* step) {
  const json& clock = c.Object(line["clock"], "\"clock\"");
  c.OnlyKeys(clock, "\"clock\"", {"advance_ms"});
  auto s = std::make_shared<ClockStep>();
  // A missing "advance_ms" becomes 0 here and so is refused together with an explicit 0 by the
  // next test. The upper limit works out at 316224000000 ms.
  s->advance_ms = c.OptionalNumber(clock, "advance_ms", kLongestClockMoveMs).value_or(0);
  if (s->advance_ms == 0) c.Fail("\"clock\" needs \"advance_ms\" of at least 1");
  step->action = std::move(s);
}

constexpr StepKind kKinds[] = {
    {"enable_group", StepPhase::kAnywhere, nullptr, &ReadEnable},
    {"disable_group", StepPhase::kAnywhere, nullptr, &ReadDisable},
    {"clock", StepPhase::kAnywhere, nullptr, &ReadClock},
};

}  // namespace

// The `extern` is needed because a const object at namespace scope is otherwise private to its
// source file, and code elsewhere could not link to the family.
extern const StepFamily kControlSteps = {"engine and machine control", kKinds, {}};

}  // namespace host
