// The engine-control family: {"enable_group": NAME} and {"disable_group": NAME} switch a policy
// group through IHipsRuleEngine slots 8 and 9. Either may stand before the first event as well
// as between events.
#include <memory>
#include <string>

#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

using nlohmann::json;

class GroupStep final : public StepAction {
 public:
  std::string group;
  bool enable = true;
  void Play(RunState& run) const override {
    const std::string what = std::string(enable ? "enable" : "disable") + " group \"" + group + "\"";
    if (run.rule_engine == nullptr) {
      run.printer.Info("engine", "engine: " + what + ": no IHipsRuleEngine");
      return;
    }
    const std::u16string name = KVStringUtils::Utf8ToWString(group);
    if (enable) {
      run.printer.Info("engine", "engine: " + what + " -> " + std::to_string(run.rule_engine->EnablePolicyGroup(name.c_str())));
    } else {
      run.rule_engine->DisablePolicyGroup(name.c_str());
      run.printer.Info("engine", "engine: " + what);
    }
  }
};

void ReadGroup(const LineContext& c, const json& line, Step* step, const char* key, bool enable) {
  const json& value = line[key];
  if (!value.is_string() || value.get<std::string>().empty()) {
    c.Fail(std::string("\"") + key + "\" names a policy group, such as \"proc hips firewall\"");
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

constexpr StepKind kKinds[] = {
    {"enable_group", StepPhase::kAnywhere, nullptr, &ReadEnable},
    {"disable_group", StepPhase::kAnywhere, nullptr, &ReadDisable},
};

}  // namespace

extern const StepFamily kControlSteps = {"engine control", kKinds, {}};

}  // namespace host
