#include "host/steps_scan.h"

#include <chrono>
#include <memory>
#include <thread>

#include "host/run_state.h"
#include "host/step_table.h"
#include "platform/libs/com_server/test_file.h"
#include "platform/libs/wexeng/wexeng.h"
#include "platform/win/path_text.h"

namespace host {

using nlohmann::json;

namespace {

// How long a "scanned" check waits for the engine stand-in to scan its file.
constexpr std::uint32_t kScanWaitMs = 20000;

std::string Verdict(const wexeng::ScanResult& r) {
  if (!r.readable) return "unreadable";
  return r.threat.empty() ? "clean" : r.threat;
}

struct ScannedExpectation final : Expectation {
  std::u16string path;
  std::optional<std::string> threat;  // none: clean
  std::uint32_t scene_id = 0;

  void Check(const RunState& run, ExpectationRecord* rec) const override {
    const std::string want = threat ? *threat : "clean";
    rec->what = "scanned " + win::path_text::ProfileUtf8(path) + ": " + want + ", scene " + std::to_string(scene_id);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kScanWaitMs);
    for (;;) {
      for (const wexeng::ScanResult& r : wexeng::Results()) {
        if (!win::path_text::EqualFold(r.path, path) || r.scene_id != scene_id) continue;
        rec->met = Verdict(r) == want;
        rec->detail = Verdict(r);
        run.scans.PrintNew();
        return;
      }
      if (std::chrono::steady_clock::now() >= until) {
        rec->detail = "not scanned within " + std::to_string(kScanWaitMs) + " ms";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

std::shared_ptr<const Expectation> ReadScanned(const LineContext& c, const json&, const std::string&,
                                               const json& value, const ReadState&) {
  c.Object(value, "\"scanned\"");
  c.OnlyKeys(value, "\"scanned\"", {"path", "threat", "scene"});
  auto e = std::make_shared<ScannedExpectation>();
  e->path = c.WideText(value, "path");
  auto threat = value.find("threat");
  if (threat == value.end() || !(threat->is_null() || threat->is_string())) {
    c.Fail("\"scanned\" needs its \"threat\": a name, or null for a clean file");
  }
  if (threat->is_string()) e->threat = threat->get<std::string>();
  if (!value.contains("scene")) c.Fail("\"scanned\" needs its \"scene\"");
  e->scene_id = c.U32(value, "scene", 0);
  return e;
}

// A counter of what the engine stand-in did so far.
struct ScanCountExpectation final : Expectation {
  std::string counter;
  std::uint64_t count = 0;
  void Check(const RunState&, ExpectationRecord* rec) const override {
    std::uint64_t have = 0;
    if (counter == "scan_batches") {
      have = wexeng::ScanBags().size();
    } else {
      for (const wexeng::ScanResult& r : wexeng::Results()) have += counter == "scanned_files" || !r.threat.empty();
    }
    rec->what = counter + " " + std::to_string(count);
    rec->met = have == count;
    rec->detail = std::to_string(have);
  }
};

std::shared_ptr<const Expectation> ReadScanCount(const LineContext& c, const json&, const std::string& key,
                                                 const json& value, const ReadState&) {
  auto e = std::make_shared<ScanCountExpectation>();
  e->counter = key;
  e->count = c.Number(value, "\"" + key + "\"", UINT32_MAX);
  return e;
}

constexpr ExpectKind kExpectKinds[] = {
    {"scanned", nullptr, &ReadScanned},
    {"scan_batches", nullptr, &ReadScanCount},
    {"scanned_files", nullptr, &ReadScanCount},
    {"threats", nullptr, &ReadScanCount},
};

}  // namespace

extern const StepFamily kScanSteps = {"post-scan", {}, kExpectKinds};

void ReadFileContent(const LineContext& c, const json& value, bool file_event, std::optional<std::string>* out) {
  if (!file_event) c.Fail("only a file event has \"content\"");
  if (!value.is_string()) c.Fail("\"content\" must be a text");
  std::optional<std::u16string> wide = win::path_text::FromUtf8(value.get<std::string>());
  if (!wide) c.Fail("\"content\" is not valid UTF-8");
  std::string bytes;
  for (char16_t ch : *wide) {
    if (ch > 0xFF) c.Fail("\"content\" holds a character past \\u00ff; each character is one byte");
    bytes.push_back(static_cast<char>(ch));
  }
  *out = std::move(bytes);
}

void PutFileContent(RunState& run, const std::u16string& path, const std::string& content) {
  if (!com_server::WriteMachineFile(path, content)) {
    run.printer.Info("event", "the content of " + win::path_text::ProfileUtf8(path) + " could not be written");
  }
}

void ScanWatch::Install(win::Machine& machine, RunPrinter* printer) {
  wexeng::Register(machine);
  wexeng::Reset();
  printer_ = printer;
  printed_ = 0;
}

void ScanWatch::PrintNew() const {
  const std::vector<wexeng::ScanResult> results = wexeng::ResultsFrom(printed_);
  printed_ += results.size();
  if (printer_ == nullptr) return;
  for (const wexeng::ScanResult& r : results) {
    printer_->Info("scan", "        scanned  " + win::path_text::ProfileUtf8(r.path) + "  " + Verdict(r) + "  (scene " +
                               std::to_string(r.scene_id) + ", batch " + std::to_string(r.batch) + ")");
  }
}

}  // namespace host
