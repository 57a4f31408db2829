/*
 * Reads "say" and "wait" lines into actions that, when played, print their text or put the playing
 * thread to sleep; neither sends anything to the engine or adds an event record.
 */
#include "host/steps_flow.h"

#include <chrono>
#include <thread>

#include "host/run_state.h"
#include "host/step_table.h"

namespace host {

void SayStep::Play(RunState& run) const { run.printer.Info("say", text); }

void WaitStep::Play(RunState&) const { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {

using nlohmann::json;

void ReadSay(const LineContext& c, const json& line, ReadState&, Step* step) {
  if (!line["say"].is_string()) c.Fail("a \"say\" line holds one text");
  auto say = std::make_shared<SayStep>();
  say->text = line["say"].get<std::string>();
  step->action = std::move(say);
}

void ReadWait(const LineContext& c, const json& line, ReadState&, Step* step) {
  auto wait = std::make_shared<WaitStep>();
  // The last argument is the upper limit, so one line pauses for at most a minute and the
  // narrowing cast loses nothing.
  wait->ms = static_cast<std::uint32_t>(c.Number(line["wait"], "\"wait\" (milliseconds)", 60000));
  step->action = std::move(wait);
}

constexpr StepKind kKinds[] = {
    {"say", StepPhase::kAction, nullptr, &ReadSay},
    {"wait", StepPhase::kAction, nullptr, &ReadWait},
};

}  // namespace

extern const StepFamily kFlowSteps = {"flow", kKinds, {}};

}  // namespace host
