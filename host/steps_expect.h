// The expectation family: {"expect": {...}} lines, and the checks they name — an event's verdict
// and cause, the run's counters, what the driver was told at start, the policy's load outcome.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/run_report.h"
#include "host/scenario.h"
#include "host/script_line.h"

namespace host {

// An earlier event's verdict, and optionally what decided it.
struct VerdictExpectation final : Expectation {
  std::string event;
  std::string verdict;  // "allow" or "block"
  std::string by;       // "default", "removed", "watchdog", "prompt", "item N", "rule N", ...; empty: any
  void Check(const RunState& run, ExpectationRecord* rec) const override;
};

// {"verdict": ..., "by": ...} of the event named `event`.
std::shared_ptr<const Expectation> ReadVerdictExpectation(const LineContext& c, const std::string& event,
                                                          const nlohmann::json& object);

// Whether an event's cause is what `by` names: "default" (no item matched), "removed" or
// "removed item N" (the item's engine rule is off), "watchdog", "default reply", "prompt" or
// "prompt: VERDICT", and "item N" and/or "rule N". `*why` says what decided it.
bool CauseMatches(const EventRecord& r, const std::string& by, std::string* why);

}  // namespace host
