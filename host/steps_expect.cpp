/*
 * Turns the entries of an "expect" object into Expectation objects, and later judges each one
 * against the state of the run. The readers work while the script is being read and reject bad
 * names, statuses and shapes there, so Check only has to compare. kExpectKinds ties each key to
 * its reader, and ReadExpectLine hands the whole object over to be split up by that table. Check
 * writes the wording of the expectation, whether it was met, and what was found instead into the
 * record. Event checks depend on script order, since an event has to be read before a line can
 * refer to it.
 */
#include "host/steps_expect.h"

#include <cstdlib>

#include "host/driver_calls.h"
#include "host/filter_road.h"
#include "host/run_state.h"
#include "host/step_table.h"

namespace host {

using nlohmann::json;

// Does not look up whether the event exists; a caller that takes the name from a script has to do
// so, as ReadEventVerdict does. An absent "by" becomes empty text, which CauseMatches accepts for
// every cause.
std::shared_ptr<const Expectation> ReadVerdictExpectation(const LineContext& c, const std::string& event,
                                                          const json& object) {
  auto e = std::make_shared<VerdictExpectation>();
  e->event = event;
  e->verdict = ReadVerdict(c, object);
  e->by = c.Text(object, "by", "");
  return e;
}

void VerdictExpectation::Check(const RunState& run, ExpectationRecord* rec) const {
  rec->what = "\"" + event + "\" " + verdict + (by.empty() ? "" : " by " + by);
  const EventRecord* found = nullptr;
  // The loop runs on after a match, so when several records share the name the last one is judged.
  for (const EventRecord& r : run.events) {
    if (r.name == event) found = &r;
  }
  if (!found) {
    rec->detail = "the event was not reported";
  } else if (found->verdict != verdict) {
    rec->detail = found->verdict + ", " + found->by;
  } else {
    rec->met = CauseMatches(*found, by, &rec->detail);
  }
}

// The order of the tests matters. Fixed words and the "removed" prefix are settled first, and only
// then are "prompt" and the numbers taken apart. An empty `by` returns before `*why` is written;
// every other path fills it, on success too.
bool CauseMatches(const EventRecord& r, const std::string& by, std::string* why) {
  if (by.empty()) return true;
  *why = "decided by " + r.by;
  if (by == "default") return r.cause == Cause::kDefault;
  // rfind with position 0 is a starts-with test. This form has to be handled before the number
  // loop, because "removed item 4" also contains "item 4" and the loop refuses removed causes.
  // Plain "removed" accepts any item.
  if (by.rfind("removed", 0) == 0) {
    if (r.cause != Cause::kRemoved) return false;
    const std::size_t at = by.find("item ");
    return at == std::string::npos || std::strtol(by.c_str() + at + 5, nullptr, 10) == r.item;
  }
  if (by == "watchdog") return r.cause == Cause::kWatchdog;
  if (by == "default reply") return r.cause == Cause::kDefaultReply;
  // `rest` is cut down as parts are recognised. With "prompt: block, item 3", dropping "prompt"
  // leaves ": block, item 3"; the verdict runs from index 2 to the comma at 7, giving "block";
  // erasing 7 characters leaves ", item 3" for the loop below.
  std::string rest = by;
  if (rest.rfind("prompt", 0) == 0) {
    if (r.cause != Cause::kPrompt) return false;
    rest.erase(0, 6);
    if (rest.rfind(": ", 0) == 0) {
      // For "prompt: allow" no delimiter is found, and npos minus 2 is still a huge count, which
      // substr cuts off at the end of the text.
      const std::string verdict = rest.substr(2, rest.find_first_of(" ,(", 2) - 2);
      if (verdict != r.verdict) return false;
      rest.erase(0, 2 + verdict.size());
    }
  }
  bool named = false;
  // Both words may appear, as in "item 2, rule 7", and then both numbers must agree. Each word is
  // five characters long, which is why the number starts at `at + 5`.
  for (const char* word : {"item ", "rule "}) {
    const std::size_t at = rest.find(word);
    if (at == std::string::npos) continue;
    named = true;
    const long want = std::strtol(rest.c_str() + at + 5, nullptr, 10);
    const long have = word[0] == 'i' ? r.item : r.rule;
    // An equal number is not enough: with a default, removed or watchdog cause, the item or rule
    // did not decide the event.
    if (want != have || r.cause == Cause::kDefault || r.cause == Cause::kRemoved || r.cause == Cause::kWatchdog) {
      return false;
    }
  }
  // Text that names no item or rule, such as a misspelt word, matches nothing. A bare "prompt"
  // gets here with its cause already checked.
  return named || by.rfind("prompt", 0) == 0;
}

namespace {

// A counter of the run so far against a number.
struct CountExpectation final : Expectation {
  std::string counter;
  std::uint64_t count = 0;
  // Check calls this without testing it, so whoever creates the object must set it, as ReadCount
  // does.
  std::uint64_t (*read)(const RunState&) = nullptr;
  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = counter + " " + std::to_string(count);
    const std::uint64_t have = read(run);
    rec->met = have == count;
    // The count is reported even when it matches, so a met expectation has a detail too.
    rec->detail = std::to_string(have);
  }
};

// Control calls the kernel-protect driver received, and exports of the filter library called,
// while the engine started.
struct DriverToldExpectation final : Expectation {
  std::map<std::string, int> calls;  // control call -> count (-1: at least once)
  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "the driver told";
    rec->met = true;
    for (const auto& [name, want] : calls) {
      int have = 0;
      for (const simkernel::ControlCall& c : run.start_calls) have += ControlCallName(c.code) == name ? 1 : 0;
      // For an export of the filter library, the filter's own count replaces the one taken from
      // the kernel driver's start calls; the two are not added.
      if (FilterRoad::IsLibraryCallName(name)) have = run.filter->CountCalls(name);
      rec->what += " " + name + (want < 0 ? "" : " x" + std::to_string(want));
      // A negative `want` fails only on zero calls. An explicit 0 is a real demand that the call
      // was not made: with want 0 and have 1 the detail gets "NAME x1 ".
      if (want < 0 ? have == 0 : have != want) {
        rec->met = false;
        rec->detail += name + " x" + std::to_string(have) + " ";
      }
    }
  }
};

// The outcome of the main policy's load.
struct PolicyExpectation final : Expectation {
  std::string status;  // "loaded", "unreadable", ...
  void Check(const RunState& run, ExpectationRecord* rec) const override {
    rec->what = "policy " + status;
    rec->met = status == PolicyStatusKey(run.policy_status);
    rec->detail = PolicyStatusKey(run.policy_status);
  }
};

std::shared_ptr<const Expectation> ReadEventVerdict(const LineContext& c, const json& expect, const std::string&,
                                                    const json&, const ReadState& state) {
  const std::string event = c.Text(expect, "event");
  // event_names holds what has been read so far, so an expectation placed above its event is
  // refused here instead of failing in the run.
  if (state.event_names.count(event) == 0) c.Fail("no event named \"" + event + "\" comes before this line");
  return ReadVerdictExpectation(c, event, expect);
}

// The counter is a template argument so that each instance is a plain function with the signature
// the table needs. The JSON key serves as the counter's name in the report.
template <std::uint64_t (*Counter)(const RunState&)>
std::shared_ptr<const Expectation> ReadCount(const LineContext& c, const json&, const std::string& key,
                                             const json& value, const ReadState&) {
  auto e = std::make_shared<CountExpectation>();
  e->counter = key;
  e->count = c.Number(value, "\"" + e->counter + "\"", UINT32_MAX);
  e->read = Counter;
  return e;
}

std::uint64_t Events(const RunState& run) { return run.summary.events; }
std::uint64_t Allowed(const RunState& run) { return run.summary.allowed; }
std::uint64_t Blocked(const RunState& run) { return run.summary.blocked; }
std::uint64_t Prompts(const RunState& run) { return run.tray->Prompts().size(); }
std::uint64_t WatchdogAnswers(const RunState& run) { return run.summary.watchdog_answers; }
std::uint64_t DefaultReplies(const RunState& run) { return run.summary.default_replies; }
// Adds the violations of both drivers, so an expected 0 covers the kernel-protect road and the
// filter road together.
std::uint64_t Violations(const RunState& run) {
  return run.driver->ViolationCount() + run.filter->driver().ViolationCount();
}

std::shared_ptr<const Expectation> ReadDriverTold(const LineContext& c, const json&, const std::string&, const json& value,
                                                  const ReadState&) {
  auto e = std::make_shared<DriverToldExpectation>();
  if (value.is_array()) {
    for (const json& name : value) {
      if (!name.is_string()) c.Fail("\"driver_told\" lists control calls by name");
      // The map keeps one entry per name, so a call listed twice is still asked for once.
      e->calls[name.get<std::string>()] = -1;
    }
  } else if (value.is_object()) {
    for (auto call = value.begin(); call != value.end(); ++call) {
      e->calls[call.key()] = static_cast<int>(c.Number(*call, "the count of \"" + call.key() + "\"", 100000));
    }
  } else {
    c.Fail(std::string("\"driver_told\" must be a list of calls or an object of counts, not ") + TypeName(value));
  }
  // Checked after both shapes have filled the map, so lists and counted objects obey the same
  // rule. An unknown name would otherwise count as zero calls, and an expected count of 0 would
  // pass unnoticed.
  for (const auto& [name, count] : e->calls) {
    if (!IsControlCallName(name) && !FilterRoad::IsLibraryCallName(name)) {
      c.Fail("\"driver_told\" names no control call \"" + name + "\"");
    }
  }
  return e;
}

std::shared_ptr<const Expectation> ReadPolicy(const LineContext& c, const json&, const std::string&, const json& value,
                                              const ReadState&) {
  if (!value.is_string()) c.Fail(std::string("\"policy\" must be a load status such as \"loaded\", not ") + TypeName(value));
  auto e = std::make_shared<PolicyExpectation>();
  e->status = value.get<std::string>();
  if (!IsPolicyStatusKey(e->status)) c.Fail("unknown policy load status \"" + e->status + "\"");
  return e;
}

// {"expect": {...}}: checks only; it plays nothing.
void ReadExpectLine(const LineContext& c, const json& line, ReadState& state, Step* step) {
  ReadExpectations(c, line["expect"], state, &step->expectations);
}

// These keys stand beside "event" in the same object, which is why ReadEventVerdict reads from
// `expect` and not from its own value. The null pointer ends the list.
constexpr const char* kVerdictCompanions[] = {"verdict", "by", nullptr};

constexpr ExpectKind kExpectKinds[] = {
    {"event", kVerdictCompanions, &ReadEventVerdict},
    {"driver_told", nullptr, &ReadDriverTold},
    {"policy", nullptr, &ReadPolicy},
    {"events", nullptr, &ReadCount<&Events>},
    {"allowed", nullptr, &ReadCount<&Allowed>},
    {"blocked", nullptr, &ReadCount<&Blocked>},
    {"prompts", nullptr, &ReadCount<&Prompts>},
    {"watchdog_answers", nullptr, &ReadCount<&WatchdogAnswers>},
    {"default_replies", nullptr, &ReadCount<&DefaultReplies>},
    {"violations", nullptr, &ReadCount<&Violations>},
};

constexpr StepKind kStepKinds[] = {
    {"expect", StepPhase::kAction, nullptr, &ReadExpectLine},
};

}  // namespace

extern const StepFamily kExpectationSteps = {"expectations", kStepKinds, kExpectKinds};

}  // namespace host
