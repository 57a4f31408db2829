// The table of step kinds that the scenario reader knows, family by family, and what a family
// is made of: the steps a script line names by its key and the checks an "expect" names.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "host/scenario.h"
#include "host/script_line.h"

namespace host {

// What the reader knows while it reads one script, for the families' readers.
struct ReadState {
  Scenario* scenario = nullptr;
  std::filesystem::path examples_dir;
  std::optional<std::filesystem::path> named_profile;
  std::set<std::string> event_names;  // the events read so far, for expectations that name one
  int events = 0;
  bool setup_done = false;  // an action has been read: set-up lines come too late now
};

enum class StepPhase {
  kSetup,     // before the first action only; changes the Scenario, plays nothing
  kAction,    // plays; set-up lines after it come too late
  kAnywhere,  // plays, and may stand before the first action as well as between actions
};

// One kind of script line, named by its key: {"KEY": ...}.
struct StepKind {
  const char* key;
  StepPhase phase;
  // Other keys the same line may hold (an event's own "expect"); null-terminated, or null.
  const char* const* companions;
  // Reads the line (a JSON object holding `key`); fills `step` for kAction and kAnywhere, the
  // Scenario in `state` for kSetup. Fails through `c` with the reason.
  void (*read)(const LineContext& c, const nlohmann::json& line, ReadState& state, Step* step);
};

// One kind of check inside {"expect": {...}}, named by its key.
struct ExpectKind {
  const char* key;
  // Keys that belong to this check in the same object ("verdict" and "by" of "event"); a check
  // with companions stands alone in its object. Null-terminated, or null.
  const char* const* companions;
  // Reads the check from `value`, the value of its `key` in the object `expect`.
  std::shared_ptr<const Expectation> (*read)(const LineContext& c, const nlohmann::json& expect,
                                             const std::string& key, const nlohmann::json& value,
                                             const ReadState& state);
};

struct StepFamily {
  const char* name;
  std::span<const StepKind> steps;
  std::span<const ExpectKind> expectations;
  // Checks made once the whole script is read and the profile and policy sources are known;
  // null: none. Throws ScenarioError.
  void (*finish)(ReadState& state) = nullptr;
};

// Whether `key` is in a null-terminated list of keys (null: an empty list).
bool ListedIn(const char* const* list, const std::string& key);

// Every family, in the order their kinds are listed in messages.
std::span<const StepFamily* const> StepFamilies();
const StepKind* FindStepKind(const std::string& key);
const ExpectKind* FindExpectKind(const std::string& key);
// "a, b, c": the keys of every step kind or check kind.
std::string StepKeys();
std::string ExpectKeys();

// Reads {"expect": {...}} into checks, for the expectation family and for a step that carries
// its own.
void ReadExpectations(const LineContext& c, const nlohmann::json& expect, const ReadState& state,
                      std::vector<std::shared_ptr<const Expectation>>* out);

}  // namespace host
