// The set-up family: lines before the first action that choose the machine, shrink time-outs,
// damage the packed policy and register the host's rule handlers.
#include <algorithm>

#include "host/step_table.h"

namespace host {
namespace {

using nlohmann::json;

void ReadTitle(const LineContext& c, const json& line, ReadState& state, Step*) {
  if (!line["title"].is_string()) c.Fail("\"title\" must be text");
  state.scenario->title = line["title"].get<std::string>();
}

// A named profile: a plain name of a folder of the examples.
void ReadProfile(const LineContext& c, const json& line, ReadState& state, Step*) {
  if (!line["profile"].is_string()) c.Fail("\"profile\" must be the name of a machine profile");
  const std::string name = line["profile"].get<std::string>();
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
    c.Fail("\"profile\" must name a folder of " + state.examples_dir.string() + ", such as \"demo\"");
  }
  const std::filesystem::path dir = state.examples_dir / name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dir / "machine.json", ec)) {
    c.Fail("no machine profile \"" + name + "\": " + (dir / "machine.json").string() + " does not exist");
  }
  state.named_profile = dir;
}

void ReadSettings(const LineContext& c, const json& line, ReadState& state, Step*) {
  const json& settings = c.Object(line["settings"], "\"settings\"");
  c.OnlyKeys(settings, "\"settings\"", {"watchdog_timeout_ms", "tray_timeout_ms", "kernel_driver_version"});
  Scenario* s = state.scenario;
  if (auto v = c.OptionalNumber(settings, "watchdog_timeout_ms", UINT32_MAX)) {
    if (*v == 0) c.Fail("\"watchdog_timeout_ms\" must be at least 1");
    s->watchdog_timeout_ms = static_cast<std::uint32_t>(*v);
  }
  if (auto v = c.OptionalNumber(settings, "kernel_driver_version", UINT32_MAX)) {
    s->kernel_driver_version = static_cast<std::uint32_t>(*v);
  }
  if (auto v = c.OptionalNumber(settings, "tray_timeout_ms", UINT32_MAX)) {
    if (*v == 0) c.Fail("\"tray_timeout_ms\" must be at least 1");
    s->tray_timeout_ms = static_cast<std::uint32_t>(*v);
  }
}

void ReadDamage(const LineContext& c, const json& line, ReadState& state, Step*) {
  const json& damage = c.Object(line["damage_policy"], "\"damage_policy\"");
  c.OnlyKeys(damage, "\"damage_policy\"", {"file", "flip_byte", "truncate_to"});
  PolicyDamage d;
  d.file = c.Text(damage, "file");
  if (d.file.empty() || d.file.find_first_of("/\\") != std::string::npos || d.file == "." || d.file == "..") {
    c.Fail("\"file\" must be the bare name of a packed policy file, such as \"HipsPolicyEx.dat\"");
  }
  d.flip_byte = c.OptionalNumber(damage, "flip_byte", UINT32_MAX);
  d.truncate_to = c.OptionalNumber(damage, "truncate_to", UINT32_MAX);
  if (!d.flip_byte && !d.truncate_to) c.Fail("\"damage_policy\" needs \"flip_byte\" or \"truncate_to\"");
  state.scenario->damages.push_back(d);
}

void ReadHostHandler(const LineContext& c, const json& line, ReadState& state, Step*) {
  const json& h = c.Object(line["host_handler"], "\"host_handler\"");
  c.OnlyKeys(h, "\"host_handler\"", {"action_id", "delay_ms", "verdict"});
  HostHandler handler;
  handler.action_id = c.WideText(h, "action_id");
  if (handler.action_id.empty()) c.Fail("\"action_id\" must not be empty");
  handler.delay_ms = static_cast<std::uint32_t>(c.OptionalNumber(h, "delay_ms", 60000).value_or(0));
  handler.verdict = ReadVerdict(c, h) == "block" ? 1 : 0;
  state.scenario->host_handlers.push_back(handler);
}

// Every damaged file must be one that a policy source of the scenario packs.
void FinishSetup(ReadState& state) {
  const Scenario& s = *state.scenario;
  for (const PolicyDamage& d : s.damages) {
    // The same name the player damages: a source's name or stem would pass here and damage nothing.
    if (std::none_of(s.policy_sources.begin(), s.policy_sources.end(),
                     [&](const std::filesystem::path& p) { return PackedPolicyName(p) == d.file; })) {
      std::string packed;
      for (const auto& p : s.policy_sources) packed += (packed.empty() ? "" : ", ") + PackedPolicyName(p);
      throw ScenarioError(s.script.string() + ": \"damage_policy\" names " + d.file +
                          ", which no policy source of the scenario packs (packed: " +
                          (packed.empty() ? std::string("none") : packed) + ")");
    }
  }
}

constexpr StepKind kKinds[] = {
    {"title", StepPhase::kSetup, nullptr, &ReadTitle},
    {"profile", StepPhase::kSetup, nullptr, &ReadProfile},
    {"settings", StepPhase::kSetup, nullptr, &ReadSettings},
    {"damage_policy", StepPhase::kSetup, nullptr, &ReadDamage},
    {"host_handler", StepPhase::kSetup, nullptr, &ReadHostHandler},
};

}  // namespace

extern const StepFamily kSetupSteps = {"set-up", kKinds, {}, &FinishSetup};

}  // namespace host
