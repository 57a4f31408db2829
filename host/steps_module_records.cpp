// Expectation "module_records": the module records the filter library handed the simulated
// system-monitor driver, in their order — [{"kind": 0, "name": TEXT, "id": N} or {"kind": 1,
// "path": TEXT}] — read from the driver's decoded pushes; the family kModuleRecordSteps of the
// step table.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/push_logs.h"
#include "host/run_report.h"
#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/kernel/pushed_rules.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

using nlohmann::json;

// The id is printed only for kind 0, the same condition under which Same compares it, so the
// printed text shows exactly the fields that are matched. A kind-0 record "a" with id 5 gives {0
// "a" 5}; a kind-1 record "b" gives {1 "b"}.
std::string Describe(const simkernel::PushedModuleRecord& r) {
  const std::string name = KVStringUtils::WStringToUtf8(r.name);
  if (r.kind == 0) return "{0 \"" + name + "\" " + std::to_string(r.id) + "}";
  return "{" + std::to_string(r.kind) + " \"" + name + "\"}";
}

std::string DescribeAll(const std::vector<simkernel::PushedModuleRecord>& records) {
  std::string s = "[";
  for (std::size_t i = 0; i < records.size(); ++i) s += (i ? ", " : "") + Describe(records[i]);
  return s + "]";
}

// Order is not handled here: Check pairs the records by index. For kinds other than 0 the id is
// ignored, because a kind-1 line has no "id" key to set it from.
bool Same(const simkernel::PushedModuleRecord& a, const simkernel::PushedModuleRecord& b) {
  return a.kind == b.kind && a.name == b.name && (a.kind != 0 || a.id == b.id);
}

struct ModuleRecordsExpectation final : Expectation {
  std::vector<simkernel::PushedModuleRecord> want;

  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "module records " + DescribeAll(want);
    std::vector<simkernel::PushedModuleRecord> have;
    // Without a "filter" log `have` stays empty, so an expected empty list is met and any other
    // list fails with the detail "[]".
    if (const simkernel::PushLog* log = PushLogOf(run, "filter")) have = log->ModuleRecords();
    // The sizes are compared first because the loop indexes `want` by positions in `have`; a
    // mismatch clears `met`, which also ends the loop.
    rec->met = have.size() == want.size();
    for (std::size_t i = 0; rec->met && i < have.size(); ++i) rec->met = Same(have[i], want[i]);
    if (!rec->met) rec->detail = DescribeAll(have);
  }
};

std::shared_ptr<const Expectation> ReadModuleRecords(const LineContext& c, const json&, const std::string& key,
                                                     const json& value, const ReadState&) {
  if (!value.is_array()) c.Fail("\"" + key + "\" must be a list of records");
  auto e = std::make_shared<ModuleRecordsExpectation>();
  for (const json& r : value) {
    c.Object(r, "a module record");
    simkernel::PushedModuleRecord want;
    // A record that leaves out "kind" is read as kind 0, so its "path" key would then be refused.
    want.kind = c.U32(r, "kind", 0);
    if (want.kind == 0) {
      c.OnlyKeys(r, "a kind-0 module record", {"kind", "name", "id"});
      want.name = c.WideText(r, "name", "");
      want.id = c.U32(r, "id", 0);
    } else if (want.kind == 1) {
      c.OnlyKeys(r, "a kind-1 module record", {"kind", "path"});
      // The path goes into `name`, the one text that Describe and Same look at for both kinds.
      want.name = c.WideText(r, "path", "");
    } else {
      c.Fail("a module record is of kind 0 or 1");
    }
    e->want.push_back(std::move(want));
  }
  return e;
}

constexpr ExpectKind kExpectKinds[] = {
    {"module_records", nullptr, &ReadModuleRecords},
};

}  // namespace

extern const StepFamily kModuleRecordSteps = {"module records", {}, kExpectKinds};

}  // namespace host
