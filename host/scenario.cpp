/*
 * Turns a scenario folder into a filled Scenario, and gives the names of packed policy files and
 * of load status codes. LoadScenario resets its output and checks the folder, then ParseScript
 * walks the script line by line: LineKind picks the step kind, whose reader works on the shared
 * ReadState and the line's Step. After the last line the profile folder is settled, then the
 * policy sources that may depend on it, and last the step families' finish hooks run. Problems met
 * while parsing travel as exceptions, which LoadScenario turns into false and an error text.
 */
#include "host/scenario.h"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/step_table.h"
#include "platform/win/json_text.h"

namespace host {
namespace {

using nlohmann::json;

// The step kind a line names: the one step key it holds, not counting a key that is another
// present kind's companion (an event's own "expect").
const StepKind& LineKind(const LineContext& c, const json& line) {
  std::vector<const StepKind*> present;
  for (auto it = line.begin(); it != line.end(); ++it) {
    if (const StepKind* k = FindStepKind(it.key())) present.push_back(k);
  }
  if (present.empty()) c.Fail("unknown step \"" + line.begin().key() + "\" (known: " + StepKeys() + ")");
  std::vector<const StepKind*> named;
  // A kind drops out when another present kind lists its key as a companion: with keys A and B,
  // where A's companions include B, only A stays.
  for (const StepKind* k : present) {
    if (std::none_of(present.begin(), present.end(),
                     [&](const StepKind* other) { return other != k && ListedIn(other->companions, k->key); })) {
      named.push_back(k);
    }
  }
  // A single present kind has no rival and stays, so any other count means at least two are
  // present and present[1] exists.
  if (named.size() != 1) {
    c.Fail(std::string("a line holds one step, not \"") + present[0]->key + "\" and \"" + present[1]->key + "\"");
  }
  const StepKind& kind = *named[0];
  for (auto it = line.begin(); it != line.end(); ++it) {
    if (it.key() != kind.key && !ListedIn(kind.companions, it.key())) {
      c.Fail(std::string("a \"") + kind.key + "\" line holds nothing else, not \"" + it.key() + "\"");
    }
  }
  return kind;
}

std::vector<std::filesystem::path> PolicySources(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec) && entry.path().extension() == ".xml") out.push_back(entry.path());
  }
  // Directory iteration comes in no specified order; sorting keeps the packing order the same from
  // run to run.
  std::sort(out.begin(), out.end());
  return out;
}

void ParseScript(const std::filesystem::path& examples_dir, Scenario* s) {
  std::ifstream in(s->script, std::ios::binary);
  if (!in) throw ScenarioError(s->script.string() + ": cannot be read");
  ReadState state;
  state.scenario = s;
  state.examples_dir = examples_dir;
  std::string text;
  int line_number = 0;
  while (std::getline(in, text)) {
    ++line_number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    const LineContext c(s->script.string() + ":" + std::to_string(line_number));
    if (text[text.find_first_not_of(" \t")] == '#') continue;  // a comment line
    json line;
    int at = 0;
    std::string why;
    if (!win::ParseJsonText(text, &line, &at, &why)) c.Fail(why.rfind("not valid JSON", 0) == 0 ? "not a JSON object: " + why : why);
    c.Object(line, "a script line");
    if (line.empty()) c.Fail("an empty step");
    const StepKind& kind = LineKind(c, line);
    Step step;
    step.line = line_number;
    step.kind = kind.key;
    switch (kind.phase) {
      case StepPhase::kSetup:
        if (state.setup_done) {
          c.Fail(std::string("\"") + kind.key + "\" must come before the first event, tray answer, wait or expectation");
        }
        // A setup line adds nothing to the steps: the local Step is dropped here, so whatever the
        // reader keeps has to go through state.
        kind.read(c, line, state, &step);
        continue;
      case StepPhase::kAction:
        // From the first action on, setup lines are refused. A kAnywhere line leaves the flag
        // alone, so setup may still follow it.
        state.setup_done = true;
        break;
      case StepPhase::kAnywhere:
        break;
    }
    kind.read(c, line, state, &step);
    s->steps.push_back(std::move(step));
  }
  // The loop ends at end of file and on a failed read alike; bad() tells the second apart, so a
  // half-read script is not taken for a whole one.
  if (in.bad()) throw ScenarioError(s->script.string() + ": read error");

  std::error_code ec;
  if (!s->profile_dir.empty()) {
    // The caller's machine folder stands in for the script's profile.
  } else if (state.named_profile) {
    s->profile_dir = *state.named_profile;
  } else if (std::filesystem::is_regular_file(s->dir / "machine.json", ec)) {
    s->profile_dir = s->dir;
  } else {
    throw ScenarioError(s->script.string() + ": the scenario names no \"profile\" and " +
                        (s->dir / "machine.json").string() + " does not exist");
  }
  s->policy_sources = PolicySources(s->dir / "policy");
  // The fallback is for the whole folder, not per file: a single XML in the scenario's own policy
  // folder hides those of the profile. It reads profile_dir, so the choice above must come first.
  if (s->policy_sources.empty()) s->policy_sources = PolicySources(s->profile_dir / "policy");
  s->program_sources = PolicySources(s->dir / "program");
  for (const StepFamily* family : StepFamilies()) {
    if (family->finish) family->finish(state);
  }
}

}  // namespace

bool LoadScenario(const std::filesystem::path& dir, const std::filesystem::path& examples_dir,
                  Scenario* out, std::string* error, const std::filesystem::path& machine_dir) {
  *out = Scenario{};
  out->dir = dir;
  // Left empty when the caller gives no machine folder, which is how ParseScript knows that it has
  // to choose the profile itself.
  out->profile_dir = machine_dir;
  out->script = dir / kScriptFileName;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    *error = dir.string() + ": not a scenario folder (it does not exist or is no folder)";
    return false;
  }
  if (!std::filesystem::is_regular_file(out->script, ec)) {
    *error = out->script.string() + ": missing (a scenario folder holds its steps in " + kScriptFileName + ")";
    return false;
  }
  try {
    ParseScript(examples_dir, out);
  } catch (const ScenarioError& e) {
    *error = e.what();
    return false;
  } catch (const std::exception& e) {
    // A value the checks above let through but nlohmann refuses to convert.
    *error = out->script.string() + ": " + e.what();
    return false;
  }
  return true;
}

namespace {

// The index is the status code, so the order matters: 0 gives "not_loaded" and 7 "no_hips_config",
// while -1 and 8 fall outside the table.
constexpr const char* kPolicyStatusKeys[] = {"not_loaded", "loaded",    "no_program_folder", "file_missing",
                                             "unreadable", "too_short", "not_xml",           "no_hips_config"};

}  // namespace

std::string PackedPolicyName(const std::filesystem::path& source) { return source.stem().string() + ".dat"; }

const char* PolicyStatusKey(std::int32_t status) {
  return status >= 0 && status < static_cast<std::int32_t>(std::size(kPolicyStatusKeys)) ? kPolicyStatusKeys[status]
                                                                                           : "unknown";
}

// The fallback text "unknown" is not in the table, so it does not count as a status name here.
bool IsPolicyStatusKey(const std::string& key) {
  return std::find(std::begin(kPolicyStatusKeys), std::end(kPolicyStatusKeys), key) != std::end(kPolicyStatusKeys);
}

}  // namespace host
