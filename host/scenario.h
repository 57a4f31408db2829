// A whole-road scenario as the host reads it from a scenario folder: the machine profile it
// boots, the policy sources it packs, the time-outs it shrinks and the steps of its script.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/steps_scan.h"
#include "host/tray_responder.h"
#include "platform/kernel/kernel_protect_driver.h"

namespace host {

// The script of a scenario folder, one JSON object a line.
inline constexpr char kScriptFileName[] = "script.jsonl";

// One operation the simulated kernel-protect driver reports, already encoded as the request's
// kind, operation code and field list.
struct EventStep {
  std::string name;
  std::uint32_t kind = 0;
  std::uint32_t operation = 0;
  std::uint32_t pid = 0;         // the acting process (field 0)
  std::u16string subject;        // the acting process's image
  std::u16string object;         // what it acts on: file, key, target image
  std::vector<simkernel::RequestField> fields;
  bool wants_reply = true;
  std::uint32_t thread_id = 0;   // 0: one of the host's own, unique per event
  std::optional<std::string> content;  // file events: the file's bytes, written before the report
};

// What a scenario expects; checked where its step stands in the script.
struct Expectation {
  enum class Kind {
    kVerdict,      // an earlier event's verdict, and optionally what decided it
    kCount,        // a counter of the run so far: prompts, watchdog answers, violations, ...
    kDriverTold,   // control calls the kernel-protect driver received while the engine started
    kPolicy,       // the outcome of the main policy's load
    kScanned,      // a file the post-scan handed to the engine (host/steps_scan.h)
  };
  Kind kind = Kind::kVerdict;
  std::string event;    // kVerdict: the event's name
  std::string verdict;  // kVerdict: "allow" or "block"
  std::string by;       // kVerdict: "default", "watchdog", "prompt", "item N", "rule N", ...
  std::string counter;  // kCount: the counter's name
  std::uint64_t count = 0;
  std::map<std::string, int> calls;  // kDriverTold: control call -> count (-1: at least once)
  std::string policy_status;         // kPolicy: "loaded", "unreadable", ...
  ScanExpectation scan;              // kScanned
};

struct Step {
  enum class Type { kSay, kTray, kEvent, kWait, kExpect };
  Type type = Type::kSay;
  int line = 0;
  std::string text;  // kSay
  ScriptedTrayReply tray;
  EventStep event;
  std::vector<Expectation> expectations;  // kExpect, and an event's own
  std::uint32_t wait_ms = 0;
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
  std::optional<std::uint32_t> watchdog_timeout_ms;
  std::optional<std::uint32_t> tray_timeout_ms;
  std::vector<PolicyDamage> damages;
  std::vector<HostHandler> host_handlers;
  std::vector<Step> steps;
};

// Reads the scenario in `dir`. A profile named in the script is looked up as
// `examples_dir`/NAME; without one, `dir` must hold machine.json. Policy sources are the *.xml
// files of `dir`/policy, else those of the profile's folder. False with `*error` naming the file
// (and line) for a missing file, malformed JSON, an unknown step or key, or a value of the
// wrong type.
bool LoadScenario(const std::filesystem::path& dir, const std::filesystem::path& examples_dir,
                  Scenario* out, std::string* error);

// The short name of a main-policy load status code ("loaded", "unreadable", ...), "unknown"
// for a code without one; and whether a text is one of those names.
const char* PolicyStatusKey(std::int32_t status);
bool IsPolicyStatusKey(const std::string& key);

// The readable name of a request kind and of an operation of that kind ("file", "write").
std::string KindName(std::uint32_t kind);
std::string OperationName(std::uint32_t kind, std::uint32_t operation);

}  // namespace host
