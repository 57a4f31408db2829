// The plug-in steps: camera openings through the camera plug-in, and files of the machine.
// - {"camera": {"name": N, "pid": P, "process": PATH}, "expect": {"answer": 0 | 1, "verdict": V,
//   "by": B}}: the camera plug-in's driver reports that process P opens a camera; the plug-in
//   hands it to the camera client on its own thread and the step waits for the answer. The
//   opening is an event named N ("verdict" and "by" as for any event; an opening the engine did
//   not decide is "default reply"); "answer" is the word the plug-in got back.
// - {"expect": {"file": PATH, "size": BYTES}}: the machine's file exists (and has that size);
//   environment variables in PATH are expanded.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/run_report.h"
#include "host/run_state.h"
#include "host/steps_expect.h"
#include "host/steps_kernel_events.h"
#include "host/step_table.h"
#include "platform/libs/vidov/vidov.h"
#include "platform/win/environment.h"
#include "platform/win/file_system.h"
#include "platform/win/files.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

using nlohmann::json;

// The camera client reports every opening with acting thread 0.
constexpr std::uint32_t kCameraThread = 0;

struct CameraStep final : StepAction {
  std::string name;
  std::uint32_t pid = 0;
  std::u16string process;
  int line = 0;

  void Play(RunState& run) const override {
    EventRecord r;
    r.line = line;
    r.name = name;
    r.kind = "camera";
    r.operation = "open";
    r.pid = pid;
    r.thread_id = kCameraThread;
    r.subject = KVStringUtils::WStringToUtf8(process);
    r.at_seconds = std::chrono::duration<double>(RunClock::now() - run.script_start).count();
    const std::uint64_t decided_before = run.recorder.Get(kCameraThread).decisions;
    const std::size_t prompts_before = run.tray ? run.tray->Prompts().size() : SIZE_MAX;
    const std::optional<std::uint32_t> answer = vidov::ReportCameraOpen(pid, process);
    r.took_seconds = std::chrono::duration<double>(RunClock::now() - run.script_start).count() - r.at_seconds;
    const DecisionRecorder::Seen seen = run.recorder.Get(kCameraThread);
    if (!answer) {
      r.cause = Cause::kNoVerdict;
      r.verdict = "none";
      r.by = "the camera plug-in is not running";
    } else {
      r.verdict = *answer == 1 ? "block" : "allow";
      r.verdict_word = *answer;
      if (seen.decisions > decided_before) {
        DescribeDecision(run, seen, r.verdict, prompts_before, &r);
      } else {
        r.cause = Cause::kDefaultReply;
        r.by = "default reply (the camera client did not decide the opening)";
      }
    }
    RunSummary& summary = run.summary;
    ++summary.events;
    if (r.verdict == "block") ++summary.blocked;
    if (r.verdict == "allow") ++summary.allowed;
    if (r.cause == Cause::kDefaultReply) ++summary.default_replies;
    run.printer.Event(r);
    run.events.push_back(r);
  }
};

// The word the plug-in got back for the opening named `event`.
struct AnswerExpectation final : Expectation {
  std::string event;
  std::int64_t answer = 0;
  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "\"" + event + "\" answered " + std::to_string(answer);
    for (const EventRecord& r : run.events) {
      if (r.name != event) continue;
      rec->met = r.verdict_word == answer;
      rec->detail = r.verdict_word < 0 ? "no answer" : "answered " + std::to_string(r.verdict_word);
    }
    if (rec->detail.empty()) rec->detail = "the opening was not reported";
  }
};

void ReadCamera(const LineContext& c, const json& line, ReadState& state, Step* step) {
  const json& o = c.Object(line["camera"], "\"camera\"");
  c.OnlyKeys(o, "\"camera\"", {"name", "pid", "process"});
  auto camera = std::make_shared<CameraStep>();
  camera->name = c.Text(o, "name");
  camera->pid = static_cast<std::uint32_t>(c.Number(o.contains("pid") ? o["pid"] : json(), "\"pid\"", 0xFFFFFFFFu));
  camera->process = c.WideText(o, "process");
  camera->line = step->line;
  ++state.events;
  if (!state.event_names.insert(camera->name).second) c.Fail("a second event named \"" + camera->name + "\"");
  if (auto it = line.find("expect"); it != line.end()) {
    const json& own = c.Object(*it, "a camera opening's \"expect\"");
    c.OnlyKeys(own, "a camera opening's \"expect\"", {"answer", "verdict", "by"});
    if (own.contains("answer")) {
      auto a = std::make_shared<AnswerExpectation>();
      a->event = camera->name;
      a->answer = static_cast<std::int64_t>(c.Number(own["answer"], "\"answer\"", 1));
      step->expectations.push_back(a);
    }
    if (own.contains("verdict")) step->expectations.push_back(ReadVerdictExpectation(c, camera->name, own));
  }
  step->action = std::move(camera);
}

struct FileExpectation final : Expectation {
  std::u16string path;
  std::optional<std::uint64_t> size;
  void Check(const RunState&, ExpectationRecord* rec) const override {
    const std::u16string expanded = win::ExpandEnvironmentText(path);
    rec->what = "file " + KVStringUtils::WStringToUtf8(expanded) + (size ? " of " + std::to_string(*size) + " bytes" : "");
    win::WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!win::GetFileAttributesExW(expanded.c_str(), win::GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
      rec->detail = "no such file";
      return;
    }
    const std::uint64_t have = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    rec->met = !size || *size == have;
    rec->detail = std::to_string(have) + " bytes";
  }
};

std::shared_ptr<const Expectation> ReadFile(const LineContext& c, const json& expect, const std::string&,
                                            const json& value, const ReadState&) {
  if (!value.is_string()) c.Fail("\"file\" is a path");
  auto e = std::make_shared<FileExpectation>();
  e->path = c.WideText(expect, "file");
  e->size = c.OptionalNumber(expect, "size", ~std::uint64_t{0});
  return e;
}

constexpr const char* kCameraCompanions[] = {"expect", nullptr};
constexpr const char* kFileCompanions[] = {"size", nullptr};

constexpr StepKind kStepKinds[] = {
    {"camera", StepPhase::kAction, kCameraCompanions, &ReadCamera},
};

constexpr ExpectKind kExpectKinds[] = {
    {"file", kFileCompanions, &ReadFile},
};

}  // namespace

extern const StepFamily kPluginSteps = {"plug-ins", kStepKinds, kExpectKinds};

}  // namespace host
