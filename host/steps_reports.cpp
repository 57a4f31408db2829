// The report check. A listed report names any of "kind" (1 process, 2 path, 3 detailed), "item",
// "process", "subject", "target" and "modules" (the paths of the modules the worker kept, in
// order); what it leaves out is not compared. A number instead of the list checks only how many
// reports were handled.
#include "host/steps_reports.h"

#include <memory>
#include <optional>

#include "host/run_report.h"
#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/win/utf8.h"

namespace host {

void ReportWatch::OnReport(const ReportNote& note) {
  SeenReport r;
  r.kind = note.kind;
  r.process = note.process_key;
  r.item = note.item_id;
  r.subject = note.subject_path ? note.subject_path : u"";
  r.target = note.target ? note.target : u"";
  for (std::size_t i = 0; i < note.module_count && note.modules != nullptr; ++i) {
    r.modules.push_back(note.modules[i].path ? note.modules[i].path : u"");
  }
  {
    std::lock_guard<std::mutex> hold(mu_);
    seen_.push_back(std::move(r));
  }
  changed_.notify_all();
}

std::vector<SeenReport> ReportWatch::WaitFor(std::size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock<std::mutex> hold(mu_);
  changed_.wait_for(hold, wait, [&] { return seen_.size() >= count; });
  return seen_;
}

namespace {

using nlohmann::json;

// The worker handles a report after the decision that queued it: a generous wait, as the
// machine may be loaded.
constexpr std::chrono::milliseconds kReportWait{10000};
// With the expected reports there, a little longer for one too many to show.
constexpr std::chrono::milliseconds kExtraReportWait{200};

std::string Narrow(const std::u16string& text) { return KVStringUtils::WStringToUtf8(text); }

struct WantedReport {
  std::optional<std::int32_t> kind, item;
  std::optional<std::uint32_t> process;
  std::optional<std::u16string> subject, target;
  std::optional<std::vector<std::u16string>> modules;

  // The first difference from `seen`, or empty.
  std::string Difference(const SeenReport& seen) const {
    if (kind && *kind != seen.kind) return "kind " + std::to_string(seen.kind);
    if (item && *item != seen.item) return "item " + std::to_string(seen.item);
    if (process && *process != seen.process) return "process " + std::to_string(seen.process);
    if (subject && *subject != seen.subject) return "subject \"" + Narrow(seen.subject) + "\"";
    if (target && *target != seen.target) return "target \"" + Narrow(seen.target) + "\"";
    if (modules && *modules != seen.modules) {
      std::string list;
      for (const std::u16string& m : seen.modules) list += (list.empty() ? "\"" : ", \"") + Narrow(m) + "\"";
      return "modules [" + list + "]";
    }
    return {};
  }
};

struct ReportsExpectation final : Expectation {
  std::optional<std::size_t> count;  // the number form
  std::vector<WantedReport> wanted;

  void Check(const RunState& run, ExpectationRecord* rec) const override {
    const std::size_t n = count ? *count : wanted.size();
    rec->what = "reports " + std::to_string(n);
    std::vector<SeenReport> seen = run.reports.WaitFor(n, kReportWait);
    if (seen.size() == n) seen = run.reports.WaitFor(n + 1, kExtraReportWait);
    if (seen.size() != n) {
      rec->detail = std::to_string(seen.size()) + " reports handled";
      return;
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const std::string difference = wanted[i].Difference(seen[i]);
      if (!difference.empty()) {
        rec->detail = "report " + std::to_string(i + 1) + ": " + difference;
        return;
      }
    }
    rec->met = true;
  }
};

std::shared_ptr<const Expectation> ReadReports(const LineContext& c, const json&, const std::string&,
                                               const json& value, const ReadState&) {
  auto e = std::make_shared<ReportsExpectation>();
  if (value.is_number_unsigned()) {
    e->count = static_cast<std::size_t>(c.Number(value, "\"reports\"", 100000));
    return e;
  }
  if (!value.is_array()) c.Fail("\"reports\" is a number or a list of reports");
  for (const json& r : value) {
    c.Object(r, "a report");
    c.OnlyKeys(r, "a report", {"kind", "item", "process", "subject", "target", "modules"});
    WantedReport w;
    if (const auto n = c.OptionalNumber(r, "kind", 3)) w.kind = static_cast<std::int32_t>(*n);
    if (const auto n = c.OptionalNumber(r, "item", 0x7FFFFFFF)) w.item = static_cast<std::int32_t>(*n);
    if (const auto n = c.OptionalNumber(r, "process", 0xFFFFFFFFu)) w.process = static_cast<std::uint32_t>(*n);
    if (r.contains("subject")) w.subject = c.WideText(r, "subject");
    if (r.contains("target")) w.target = c.WideText(r, "target");
    if (r.contains("modules")) {
      const json& list = r["modules"];
      if (!list.is_array()) c.Fail("\"modules\" is a list of paths");
      w.modules.emplace();
      for (const json& m : list) {
        if (!m.is_string()) c.Fail("\"modules\" is a list of paths");
        w.modules->push_back(KVStringUtils::Utf8ToWString(m.get<std::string>()));
      }
    }
    e->wanted.push_back(std::move(w));
  }
  return e;
}

constexpr ExpectKind kExpectKinds[] = {
    {"reports", nullptr, &ReadReports},
};

}  // namespace

extern const StepFamily kReportSteps = {"report queue", {}, kExpectKinds};

}  // namespace host
