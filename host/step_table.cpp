#include "host/step_table.h"

#include <algorithm>
#include <vector>

namespace host {

// The families of steps. Each lives in a file of its own, host/steps_NAME.cpp, which defines its
// table (`extern const StepFamily kNameSteps = {"name", kItsStepKinds, kItsExpectKinds};`):
// the step kinds a script line names by its key, with a reader that checks every key of the line
// and fills a Step whose StepAction plays it (against the RunState), and the checks that an
// "expect" names. To add a family, write that file, add it to host/CMakeLists.txt, and add one
// line here; to add a step to a family, add one row to its table. A key may belong to one kind
// only: the reader takes a line's step from the one step key it holds.
extern const StepFamily kSetupSteps;         // title, profile, settings, damage_policy, host_handler
extern const StepFamily kFixtureSteps;       // fixture
extern const StepFamily kFlowSteps;          // say, wait
extern const StepFamily kTraySteps;          // tray; expect "tray_requests"
extern const StepFamily kKernelEventSteps;   // event: the kernel-protect driver's road
extern const StepFamily kExpectationSteps;   // expect
extern const StepFamily kChannelSteps;       // expect "channel": the kernel-protect event channel
extern const StepFamily kRulePushSteps;      // expect "rules_pushed", "registry": what Start pushed
extern const StepFamily kControlSteps;       // enable_group, disable_group, clock
extern const StepFamily kCloudSteps;         // cloud
extern const StepFamily kPromptSteps;        // expect prompt: the tray's last request
extern const StepFamily kProcessSteps;       // spawn
extern const StepFamily kDriverFileSteps;    // expect "service", "file_same"
extern const StepFamily kExtensionSteps;     // extension
extern const StepFamily kPeFileSteps;        // pe_file
extern const StepFamily kScanSteps;          // expect "scanned" and the scan counters; event "content"
extern const StepFamily kModuleProtectSteps; // module_protect
extern const StepFamily kControlInterfaceSteps;  // control, switch: the engine's control interfaces
extern const StepFamily kDriverCallSteps;    // expect "driver_calls": what the driver was told
extern const StepFamily kStandInCallSteps;   // expect "stand_in_calls": what the library stand-ins were asked
extern const StepFamily kSwitchSteps;        // feature_bits, after_unload; expect "device_told", "registry_value"
extern const StepFamily kReportSteps;        // expect "reports": what the report queue handled
extern const StepFamily kFilePolicySteps;    // expect "file_policy": the file policy the driver received
extern const StepFamily kModuleRecordSteps;  // expect "module_records": the filter library's module records
extern const StepFamily kPluginSteps;        // camera; expect "file" (with "size")
extern const StepFamily kCloudExpectSteps;   // expect "cloud_queries", "cloud_rows"
extern const StepFamily kNetworkSteps;       // network: the network plug-in's road

namespace {

const StepFamily* const kFamilies[] = {
    &kSetupSteps, &kFixtureSteps, &kFlowSteps, &kTraySteps, &kKernelEventSteps, &kExpectationSteps,
    &kChannelSteps, &kRulePushSteps, &kCloudSteps, &kControlSteps, &kPromptSteps, &kProcessSteps,
    &kDriverFileSteps, &kExtensionSteps, &kPeFileSteps, &kScanSteps, &kModuleProtectSteps,
    &kControlInterfaceSteps, &kDriverCallSteps, &kStandInCallSteps, &kSwitchSteps, &kReportSteps,
    &kFilePolicySteps, &kModuleRecordSteps, &kPluginSteps, &kCloudExpectSteps, &kNetworkSteps,
};

std::string Quoted(const char* const* list) {
  std::string out;
  for (; list && *list; ++list) out += std::string(out.empty() ? "" : ", ") + "\"" + *list + "\"";
  return out;
}

}  // namespace

bool ListedIn(const char* const* list, const std::string& key) {
  for (; list && *list; ++list) {
    if (key == *list) return true;
  }
  return false;
}

std::span<const StepFamily* const> StepFamilies() { return kFamilies; }

const StepKind* FindStepKind(const std::string& key) {
  for (const StepFamily* f : kFamilies) {
    for (const StepKind& k : f->steps) {
      if (key == k.key) return &k;
    }
  }
  return nullptr;
}

const ExpectKind* FindExpectKind(const std::string& key) {
  for (const StepFamily* f : kFamilies) {
    for (const ExpectKind& k : f->expectations) {
      if (key == k.key) return &k;
    }
  }
  return nullptr;
}

std::string StepKeys() {
  std::string out;
  for (const StepFamily* f : kFamilies) {
    for (const StepKind& k : f->steps) out += std::string(out.empty() ? "" : ", ") + k.key;
  }
  return out;
}

std::string ExpectKeys() {
  std::string out;
  for (const StepFamily* f : kFamilies) {
    for (const ExpectKind& k : f->expectations) out += std::string(out.empty() ? "" : ", ") + "\"" + k.key + "\"";
  }
  return out;
}

void ReadExpectations(const LineContext& c, const nlohmann::json& expect, const ReadState& state,
                      std::vector<std::shared_ptr<const Expectation>>* out) {
  c.Object(expect, "\"expect\"");
  if (expect.empty()) c.Fail("\"expect\" names nothing to check");
  // A check with keys of its own takes the whole object: which check another key belonged to
  // would be a guess.
  for (auto it = expect.begin(); it != expect.end(); ++it) {
    const ExpectKind* kind = FindExpectKind(it.key());
    if (!kind || !kind->companions) continue;
    for (auto other = expect.begin(); other != expect.end(); ++other) {
      if (other.key() != kind->key && !ListedIn(kind->companions, other.key())) {
        c.Fail("unknown key \"" + other.key() + "\" in an \"" + kind->key + "\" expectation (known: \"" + kind->key +
               "\", " + Quoted(kind->companions) + ")");
      }
    }
    out->push_back(kind->read(c, expect, it.key(), *it, state));
    return;
  }
  for (auto it = expect.begin(); it != expect.end(); ++it) {
    const ExpectKind* kind = FindExpectKind(it.key());
    if (!kind) c.Fail("unknown expectation \"" + it.key() + "\" (known: " + ExpectKeys() + ")");
    out->push_back(kind->read(c, expect, it.key(), *it, state));
  }
}

}  // namespace host
