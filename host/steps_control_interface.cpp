// The control-interface family: {"control": {...}} calls one operation of the engine's control interface
// (IHipsRuleEngine) and {"switch": {...}} one feature switch through the host control interface;
// each line may carry an "expect" of the call's result.
//
//   {"control": {"call": "disable_group", "group": "system"}, "expect": {"result": "S_OK"}}
//   {"control": {"call": "query_driver_state"}, "expect": {"result": 0, "state": 7}}
//   {"switch": {"id": 8100, "type": 1}, "expect": {"result": 1}}
//   {"switch": {"id": 8886, "type": 1, "before_load": true}, "expect": {"result": 1}}
//
// Calls: enable_group / disable_group {group}, monitor_switch {selector, value},
// query_driver_state, set_driver_state {value}, driver_status, reload_user_choices. A switch with
// "before_load" is made before ZpLoad (its line then only checks the answer). A result is
// a number or one of the names S_OK, S_FALSE, E_FAIL, E_POINTER, E_INVALIDARG, E_NOTIMPL.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "host/run_state.h"
#include "host/step_table.h"

namespace host {
namespace {

using nlohmann::json;

enum class Call { kEnableGroup, kDisableGroup, kMonitorSwitch, kQueryDriverState, kSetDriverState, kDriverStatus,
                  kReloadUserChoices, kFeatureSwitch };

struct NamedCall {
  const char* name;
  Call call;
};

constexpr NamedCall kCalls[] = {
    {"enable_group", Call::kEnableGroup},
    {"disable_group", Call::kDisableGroup},
    {"monitor_switch", Call::kMonitorSwitch},
    {"query_driver_state", Call::kQueryDriverState},
    {"set_driver_state", Call::kSetDriverState},
    {"driver_status", Call::kDriverStatus},
    {"reload_user_choices", Call::kReloadUserChoices},
};

struct NamedResult {
  const char* name;
  win::HRESULT value;
};

constexpr NamedResult kResults[] = {
    {"S_OK", win::S_OK},           {"S_FALSE", 1},
    {"E_FAIL", win::E_FAIL},       {"E_POINTER", win::E_POINTER},
    {"E_INVALIDARG", win::E_INVALIDARG}, {"E_NOTIMPL", win::E_NOTIMPL},
};

std::string ResultText(std::int64_t value) {
  for (const NamedResult& r : kResults) {
    if (r.value == value && value != 1) return r.name;
  }
  if (value < 0) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<std::uint32_t>(value));
    return text;
  }
  return std::to_string(value);
}

// What the call answered, filled when the step plays and read by its expectation.
struct Outcome {
  bool played = false;
  std::string failure;  // why the call could not be made
  std::int64_t result = 0;
  std::optional<std::uint32_t> state;  // query_driver_state's out value
};

struct ControlStep final : StepAction {
  Call call = Call::kDriverStatus;
  std::string text;  // "disable_group system"
  std::u16string group;
  std::uint32_t a = 0, b = 0;  // selector and value, value, or switch id and type
  std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();

  void Play(RunState& run) const override {
    Outcome& o = *outcome;
    o.played = true;
    if (call == Call::kFeatureSwitch ? !run.host_control : !run.rule_engine) {
      o.failure = "the engine gave no control interface";
      run.printer.Info("control", text + ": no control interface");
      return;
    }
    std::uint32_t state = 0;
    std::int32_t answer = 0;
    switch (call) {
      case Call::kEnableGroup: o.result = run.rule_engine->EnablePolicyGroup(group.c_str()); break;
      case Call::kDisableGroup: o.result = run.rule_engine->DisablePolicyGroup(group.c_str()); break;
      case Call::kMonitorSwitch: o.result = run.rule_engine->SetMonitorSwitch(a, b); break;
      case Call::kQueryDriverState:
        o.result = run.rule_engine->QueryDriverState(&state);
        o.state = state;
        break;
      case Call::kSetDriverState: o.result = run.rule_engine->SetDriverState(a); break;
      case Call::kDriverStatus: o.result = run.rule_engine->GetDriverStatus(); break;
      case Call::kReloadUserChoices: o.result = run.rule_engine->ReloadUserChoices(); break;
      case Call::kFeatureSwitch: {
        const win::HRESULT hr = run.host_control->ApplyFeatureSwitch(a, b, &answer);
        if (hr != win::S_OK) o.failure = "the switch table refused it: " + ResultText(hr);
        o.result = answer;
        break;
      }
    }
    std::string line = text + " -> " + (o.failure.empty() ? ResultText(o.result) : o.failure);
    if (o.state) line += ", state " + std::to_string(*o.state);
    run.printer.Info("control", line);
  }
};

struct ResultExpectation final : Expectation {
  std::shared_ptr<const Outcome> outcome;
  std::string text;
  std::optional<std::int64_t> result;
  std::optional<std::uint32_t> state;
  void Check(const RunState&, ExpectationRecord* rec) const override {
    rec->what = text;
    if (result) rec->what += " -> " + ResultText(*result);
    if (state) rec->what += ", state " + std::to_string(*state);
    const Outcome& o = *outcome;
    if (!o.failure.empty()) {
      rec->met = false;
      rec->detail = o.failure;
      return;
    }
    rec->met = (!result || *result == o.result) && (!state || state == o.state);
    rec->detail = ResultText(o.result) + (o.state ? ", state " + std::to_string(*o.state) : "");
  }
};

std::uint32_t Required(const LineContext& c, const json& object, const char* key) {
  const auto v = c.OptionalNumber(object, key, UINT32_MAX);
  if (!v) c.Fail(std::string("\"") + key + "\" is missing");
  return static_cast<std::uint32_t>(*v);
}

std::int64_t ReadResult(const LineContext& c, const json& value) {
  if (value.is_string()) {
    for (const NamedResult& r : kResults) {
      if (value == r.name) return r.value;
    }
    c.Fail("\"result\" " + value.dump() + " is not a number or a known result name");
  }
  if (!value.is_number_integer()) c.Fail("\"result\" must be a number or a result name such as \"E_FAIL\"");
  return value.get<std::int64_t>();
}

// The line's own "expect": {"result": ..., "state": ...}.
void ReadOwnExpect(const LineContext& c, const json& line, const ControlStep& control, bool with_state, Step* step) {
  auto it = line.find("expect");
  if (it == line.end()) return;
  const json& own = c.Object(*it, "a control line's \"expect\"");
  if (with_state) {
    c.OnlyKeys(own, "a control line's \"expect\"", {"result", "state"});
  } else {
    c.OnlyKeys(own, "a control line's \"expect\"", {"result"});
  }
  auto e = std::make_shared<ResultExpectation>();
  e->outcome = control.outcome;
  e->text = control.text;
  if (auto r = own.find("result"); r != own.end()) e->result = ReadResult(c, *r);
  if (with_state) {
    if (auto s = c.OptionalNumber(own, "state", UINT32_MAX)) e->state = static_cast<std::uint32_t>(*s);
  }
  if (!e->result && !e->state) c.Fail("a control line's \"expect\" names \"result\"" + std::string(with_state ? " or \"state\"" : ""));
  step->expectations.push_back(std::move(e));
}

void ReadControl(const LineContext& c, const json& line, ReadState&, Step* step) {
  const json& o = c.Object(line["control"], "\"control\"");
  const std::string name = c.Text(o, "call");
  const NamedCall* found = nullptr;
  for (const NamedCall& n : kCalls) {
    if (name == n.name) found = &n;
  }
  if (!found) {
    std::string names;
    for (const NamedCall& n : kCalls) names += std::string(names.empty() ? "" : ", ") + n.name;
    c.Fail("\"call\" \"" + name + "\" is not a control call (" + names + ")");
  }
  auto control = std::make_shared<ControlStep>();
  control->call = found->call;
  control->text = name;
  switch (found->call) {
    case Call::kEnableGroup:
    case Call::kDisableGroup:
      c.OnlyKeys(o, "\"control\"", {"call", "group"});
      control->group = c.WideText(o, "group");
      control->text += " " + c.Text(o, "group");
      break;
    case Call::kMonitorSwitch:
      c.OnlyKeys(o, "\"control\"", {"call", "selector", "value"});
      control->a = Required(c, o, "selector");
      control->b = Required(c, o, "value");
      control->text += " " + std::to_string(control->a) + " " + std::to_string(control->b);
      break;
    case Call::kSetDriverState:
      c.OnlyKeys(o, "\"control\"", {"call", "value"});
      control->a = Required(c, o, "value");
      control->text += " " + std::to_string(control->a);
      break;
    default:
      c.OnlyKeys(o, "\"control\"", {"call"});
      break;
  }
  ReadOwnExpect(c, line, *control, found->call == Call::kQueryDriverState, step);
  step->action = std::move(control);
}

void ReadSwitch(const LineContext& c, const json& line, ReadState& state, Step* step) {
  const json& o = c.Object(line["switch"], "\"switch\"");
  c.OnlyKeys(o, "\"switch\"", {"id", "type", "before_load"});
  auto control = std::make_shared<ControlStep>();
  control->call = Call::kFeatureSwitch;
  control->a = Required(c, o, "id");
  control->b = Required(c, o, "type");  // 1 on, 2 off
  control->text = "switch " + std::to_string(control->a) + " type " + std::to_string(control->b);
  ReadOwnExpect(c, line, *control, false, step);
  if (c.Bool(o, "before_load", false)) {
    // Played before ZpLoad, through the engine's interfaces taken before it starts: the switch
    // finds no ready driver and waits for Start's replay. The line only checks, where it stands.
    control->text += " before load";
    state.scenario->before_load.push_back(std::move(control));
    return;
  }
  step->action = std::move(control);
}

constexpr const char* kCompanions[] = {"expect", nullptr};

constexpr StepKind kKinds[] = {
    {"control", StepPhase::kAction, kCompanions, &ReadControl},
    {"switch", StepPhase::kAction, kCompanions, &ReadSwitch},
};

}  // namespace

extern const StepFamily kControlInterfaceSteps = {"control interface", kKinds, {}};

}  // namespace host
