// What a scenario run reports: one record per event with its verdict and cause, the results of
// the expectations, and the summary; printed as it happens, as text or as JSON Lines for tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// What decided an event, as far as the host can see it.
enum class Cause {
  kDefault,       // no monitor item matched: allowed
  kRemoved,       // the matching item's engine rule is removed (nothing monitors it): allowed
  kDecided,       // the engine decided (a rule, a handler or the item's action)
  kPrompt,        // the engine asked the tray, and the prompt's end decided
  kWatchdog,      // the watchdog answered the driver before the engine had decided
  kDefaultReply,  // the engine did not decide the request (it could not be decoded)
  kNoVerdict,     // the driver got no answer at all
};

struct EventRecord {
  int line = 0;
  std::string name;
  double at_seconds = 0;  // when the event was reported, from the start of the script
  double took_seconds = 0;  // until the driver had its answer (or the host gave up)
  std::string kind;
  std::string operation;
  std::uint32_t pid = 0;
  std::uint32_t thread_id = 0;  // the acting thread the driver reported
  std::string subject;
  std::string object;
  std::string verdict;  // "allow", "block", or what became of the request when it got none
  std::int64_t verdict_word = -1;  // the raw verdict word of the driver's reply; -1: no reply
  Cause cause = Cause::kDefault;
  std::string by;        // the cause in words: "item 1004, rule 2", "default", "prompt: block", ...
  std::int32_t item = 0;
  std::int32_t rule = 0;
  std::string group;
  std::string prompt;    // what the tray did with the prompt (empty: none shown)
};

struct ExpectationRecord {
  int line = 0;
  std::string what;
  bool met = false;
  std::string detail;  // what was found instead, when not met
};

struct RunSummary {
  std::uint64_t events = 0;
  std::uint64_t allowed = 0;
  std::uint64_t blocked = 0;
  std::uint64_t prompts = 0;
  std::uint64_t watchdog_answers = 0;
  std::uint64_t default_replies = 0;
  std::uint64_t violations = 0;
  std::uint64_t log_rows_dropped = 0;  // decision-log rows the log could not write
  std::uint64_t met = 0;
  std::uint64_t failed = 0;
  std::uint64_t unchecked = 0;  // interactive runs check nothing
};

// `text` with every control character written as \xNN: a path or name from a scenario or the
// engine must not move the cursor, clear the screen or retitle the terminal it is shown on.
std::string EscapeControls(const std::string& text);

// Prints the run to `out`, flushing after every record: the text form for people, or one JSON
// object a line ({"type": "event" | "expectation" | "summary" | "info", ...}).
class RunPrinter {
 public:
  RunPrinter(std::FILE* out, bool json) : out_(out), json_(json) {}

  // A line of the story or of the set-up ("say" lines, the machine, the policy, the drivers).
  void Info(const std::string& topic, const std::string& text);
  void Event(const EventRecord& e);
  void Expectation(const ExpectationRecord& e);
  void Summary(const RunSummary& s);

 private:
  std::FILE* out_;
  bool json_;
};

}  // namespace host
