// A whole-road scenario as the host reads it from a scenario folder: the machine profile it
// boots, the policy sources it packs, the time-outs it shrinks and the steps of its script. What
// each step does is its family's business (host/steps_*.cpp, listed in host/step_table.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/steps_fixtures.h"
#include "host/steps_pe_file.h"
#include "platform/libs/cloud/cloud_service.h"

namespace host {

struct RunState;
struct ExpectationRecord;

// The script of a scenario folder, one JSON object a line.
inline constexpr char kScriptFileName[] = "script.jsonl";

// What a step does when the script plays it.
class StepAction {
 public:
  virtual ~StepAction() = default;
  virtual void Play(RunState& run) const = 0;
};

// What a scenario expects; checked where its step stands in the script.
class Expectation {
 public:
  virtual ~Expectation() = default;
  // Fills `rec`'s what, met and detail from the run so far.
  virtual void Check(const RunState& run, ExpectationRecord* rec) const = 0;
};

struct Step {
  int line = 0;
  std::string kind;                                         // its key: "event", "tray", "wait", ...
  std::shared_ptr<const StepAction> action;                 // null: it only checks
  std::vector<std::shared_ptr<const Expectation>> expectations;

  // The action as its family's type; null when it is another.
  template <class T>
  const T* As() const { return dynamic_cast<const T*>(action.get()); }
};

// A packed policy file that the scenario damages after packing, before the engine reads it.
struct PolicyDamage {
  std::string file;  // e.g. "HipsPolicyEx.dat"
  std::optional<std::uint64_t> flip_byte;    // offset of a byte whose bits are inverted
  std::optional<std::uint64_t> truncate_to;  // the file cut to this many bytes
};

// A rule handler of the host, registered through IHipsRuleEngine::RegisterHandler after ZpLoad
// under an actionId that the scenario's policy names: it takes its time, then decides.
struct HostHandler {
  std::u16string action_id;
  std::uint32_t delay_ms = 0;
  int verdict = 0;
};

struct Scenario {
  std::filesystem::path dir;
  std::filesystem::path script;
  std::string title;
  std::filesystem::path profile_dir;  // the folder holding machine.json and the drive folders
  std::vector<std::filesystem::path> policy_sources;  // XML, each packed to <stem>.dat
  // The *.xml of the scenario's "program" folder, each packed as UTF-16LE to <stem>.dat in the
  // program folder (the web-firewall configuration).
  std::vector<std::filesystem::path> program_sources;
  std::optional<std::uint32_t> watchdog_timeout_ms;
  std::optional<std::uint32_t> tray_timeout_ms;
  // The version the kernel-protect driver answers to the version exchange (6 brings the
  // process tree in); unset: the driver's default.
  std::optional<std::uint32_t> kernel_driver_version;
  std::vector<PolicyDamage> damages;
  std::vector<HostHandler> host_handlers;
  bool tray_absent = false;  // no tray program listens: every prompt finds no tray
  std::vector<FixtureCopy> fixtures;  // built fixtures copied into the machine before the run
  // Built extension libraries copied into the machine's program folder (`to`: the file name).
  std::vector<FixtureCopy> extensions;
  std::vector<PeFileRequest> pe_files;  // small PE images written into the machine before the run
  // The "cloud" line: the cloud stand-in's table, started before ZpLoad and stopped after
  // ZpUnload; its file answers' expiry is counted in seconds from the start of the run.
  std::optional<cloud::CloudTable> cloud;
  // The "module_protect" line's rules, handed to LoadModuleProtect after ZpLoad.
  std::optional<std::u16string> module_protect_text;
  // Actions played before ZpLoad through the engine's interfaces (a "switch" with "before_load").
  std::vector<std::shared_ptr<const StepAction>> before_load;
  std::vector<Step> steps;
  // Checks made after ZpUnload (an "after_unload" line), in their order.
  std::vector<Step> after_unload;
};

// Reads the scenario in `dir`. A profile named in the script is looked up as
// `examples_dir`/NAME; without one, `dir` must hold machine.json. Policy sources are the *.xml
// files of `dir`/policy, else those of the profile's folder. False with `*error` naming the file
// (and line) for a missing file, malformed JSON, an unknown step or key, or a value of the
// wrong type. A non-empty `machine_dir` is the profile, whatever the script names.
bool LoadScenario(const std::filesystem::path& dir, const std::filesystem::path& examples_dir,
                  Scenario* out, std::string* error, const std::filesystem::path& machine_dir = {});

// The name of the packed file of a policy source (HipsPolicyEx.xml -> HipsPolicyEx.dat), which a
// "damage_policy" names.
std::string PackedPolicyName(const std::filesystem::path& source);

// The short name of a main-policy load status code ("loaded", "unreadable", ...), "unknown"
// for a code without one; and whether a text is one of those names.
const char* PolicyStatusKey(std::int32_t status);
bool IsPolicyStatusKey(const std::string& key);

}  // namespace host
