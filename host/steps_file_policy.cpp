// Expectation "file_policy": what the kernel-protect driver received of the file policy at Start
// — {"items": N, "rows": N, "columns": N, "blob_size": N}, each key optional — read from the
// driver's decoded pushes; the family kFilePolicySteps of the step table.
#include <string>

#include <nlohmann/json.hpp>

#include "host/push_logs.h"
#include "host/run_report.h"
#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/kernel/pushed_rules.h"

namespace host {
namespace {

using nlohmann::json;

// Compares counts and sizes only, not the contents of the rules. Fields that were not asked for
// appear in neither `what` nor `detail`.
struct FilePolicyExpectation final : Expectation {
  // -1: not checked.
  std::int64_t items = -1;
  std::int64_t rows = -1;
  std::int64_t columns = -1;
  std::int64_t blob_size = -1;

  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "file policy";
    rec->met = true;
    // Without a push log or a privilege table these stay 0, so a wanted 0 is met and any larger
    // number fails.
    std::int64_t have_items = 0, have_rows = 0, have_columns = 0, have_size = 0;
    if (const simkernel::PushLog* log = PushLogOf(run, "kernel")) {
      have_items = static_cast<std::int64_t>(log->FileMonitorItems().size());
      const auto tables = log->PrivilegeTables();
      if (!tables.empty()) {
        // When tables were pushed more than once, only the last one is measured; the item count
        // above comes from the whole list that the log returns.
        have_rows = tables.back().rows;
        have_columns = tables.back().columns;
        have_size = tables.back().bytes;
      }
    }
    // If 12 rows are wanted and 10 arrived, `what` gains " rows 12" and `detail` gains "rows 10 ".
    // `met` is only ever lowered here, so a later match cannot hide an earlier mismatch.
    const auto one = [&](const char* name, std::int64_t want, std::int64_t have) {
      if (want < 0) return;
      rec->what += std::string(" ") + name + " " + std::to_string(want);
      if (want != have) {
        rec->met = false;
        rec->detail += std::string(name) + " " + std::to_string(have) + " ";
      }
    };
    one("items", items, have_items);
    one("rows", rows, have_rows);
    one("columns", columns, have_columns);
    one("blob_size", blob_size, have_size);
  }
};

std::shared_ptr<const Expectation> ReadFilePolicy(const LineContext& c, const json&, const std::string& key,
                                                  const json& value, const ReadState&) {
  const std::string what = "\"" + key + "\"";
  c.Object(value, what.c_str());
  c.OnlyKeys(value, what.c_str(), {"items", "rows", "columns", "blob_size"});
  // An empty object would leave every field at -1, and such an expectation would be met by any
  // run.
  if (value.empty()) c.Fail("\"" + key + "\" names nothing to check (items, rows, columns, blob_size)");
  auto e = std::make_shared<FilePolicyExpectation>();
  // An absent key leaves the field at -1. A 32-bit value widened to 64 bits cannot become
  // negative, so no given number is mistaken for that mark, and a given 0 is checked.
  const auto number = [&](const char* name, std::int64_t* out) {
    if (value.contains(name)) *out = static_cast<std::int64_t>(c.U32(value, name, 0));
  };
  number("items", &e->items);
  number("rows", &e->rows);
  number("columns", &e->columns);
  number("blob_size", &e->blob_size);
  return e;
}

constexpr ExpectKind kExpectKinds[] = {
    {"file_policy", nullptr, &ReadFilePolicy},
};

}  // namespace

extern const StepFamily kFilePolicySteps = {"file policy", {}, kExpectKinds};

}  // namespace host
