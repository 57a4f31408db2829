/*
 * Writes the records of a run to one stream, as text or as JSON Lines according to the flag given
 * at construction. The text form shortens long event paths and escapes control characters in paths
 * and messages, while the JSON form carries the strings at full length and leaves escaping to the
 * JSON library. The printer keeps no totals: Summary prints the counts its caller gathered.
 */
#include "host/run_report.h"

#include <nlohmann/json.hpp>

namespace host {
namespace {

// These words are the "cause" values in the JSON form, so changing one changes what tools read.
// The text form prints the event's `by` instead.
const char* CauseName(Cause c) {
  switch (c) {
    case Cause::kDefault: return "default";
    case Cause::kRemoved: return "removed";
    case Cause::kDecided: return "decided";
    case Cause::kPrompt: return "prompt";
    case Cause::kWatchdog: return "watchdog";
    case Cause::kDefaultReply: return "default_reply";
    case Cause::kNoVerdict: return "no_verdict";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, which lets
  // a compiler warn when a new cause is not handled.
  return "?";
}

// A path of a line kept readable: its start and its end around an ellipsis when it is long.
std::string Shortened(const std::string& s) {
  constexpr std::size_t kLongest = 120;
  if (s.size() <= kLongest) return s;
  // 80 bytes, 3 dots and 37 bytes make exactly the limit of 120. A 200-byte path loses the 83
  // bytes in between and keeps its file name end.
  return s.substr(0, 80) + "..." + s.substr(s.size() - 37);
}

std::string Upper(std::string s) {
  // Only ASCII letters change, by the fixed distance of 32 between the cases, so the result does
  // not depend on the locale.
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return s;
}

// One JSON line; text that is not UTF-8 is replaced, never thrown over.
std::string Line(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters. As unsigned values they are copied unchanged, which keeps UTF-8 text whole.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      // The high four bits come first: the escape character 0x1B gives digits 1 and b, so "\x1b".
      // Newlines and tabs are written this way too, which keeps a record on its line.
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

void RunPrinter::Info(const std::string& topic, const std::string& text) {
  if (json_) {
    nlohmann::json j = {{"type", "info"}, {"topic", topic}, {"text", text}};
    std::fprintf(out_, "%s\n", Line(j).c_str());
  } else if (topic == "say") {
    // Story lines get a blank line before them. The topic itself is printed only in the JSON form.
    std::fprintf(out_, "\n%s\n", EscapeControls(text).c_str());
  } else {
    std::fprintf(out_, "%s\n", EscapeControls(text).c_str());
  }
  std::fflush(out_);
}

void RunPrinter::Event(const EventRecord& e) {
  if (json_) {
    // Adding 0.5 before the cast, which cuts off the fraction, rounds to the nearest millisecond:
    // 1.2346 s becomes 1235.1 and then 1235.
    nlohmann::json j = {{"type", "event"},     {"line", e.line},           {"name", e.name},
                        {"time_ms", static_cast<std::int64_t>(e.at_seconds * 1000.0 + 0.5)},
                        {"took_ms", static_cast<std::int64_t>(e.took_seconds * 1000.0 + 0.5)},
                        {"kind", e.kind},      {"operation", e.operation}, {"pid", e.pid},
                        {"subject", e.subject}, {"object", e.object},      {"verdict", e.verdict},
                        {"cause", CauseName(e.cause)}, {"by", e.by}};
    // Zero or empty means there is none, and the key is left out. The verdict word is different: 0
    // is a real value there, so only a negative one is omitted.
    if (e.item != 0) j["item"] = e.item;
    if (e.rule != 0) j["rule"] = e.rule;
    if (!e.group.empty()) j["group"] = e.group;
    if (!e.prompt.empty()) j["prompt"] = e.prompt;
    if (e.verdict_word >= 0) j["verdict_word"] = e.verdict_word;
    std::fprintf(out_, "%s\n", Line(j).c_str());
  } else {
    // Paths are shortened before they are escaped, so the cut cannot split a \xNN sequence; the
    // escaped result may therefore be longer than 120.
    std::fprintf(out_, "  %7.3fs +%.3fs  %s %s  %s (%u) \u2192 %s  %s  %s\n", e.at_seconds, e.took_seconds, e.kind.c_str(),
                 e.operation.c_str(), EscapeControls(Shortened(e.subject)).c_str(), e.pid,
                 e.object.empty() ? "-" : EscapeControls(Shortened(e.object)).c_str(),
                 Upper(e.verdict).c_str(), EscapeControls(e.by).c_str());
  }
  std::fflush(out_);
}

void RunPrinter::Expectation(const ExpectationRecord& e) {
  if (json_) {
    nlohmann::json j = {{"type", "expectation"}, {"line", e.line}, {"what", e.what}, {"met", e.met}};
    if (!e.met) j["found"] = e.detail;
    std::fprintf(out_, "%s\n", Line(j).c_str());
  } else if (e.met) {
    std::fprintf(out_, "    expected %s: met\n", EscapeControls(e.what).c_str());
  } else {
    std::fprintf(out_, "    expected %s: FAILED (line %d: %s)\n", EscapeControls(e.what).c_str(), e.line,
                 EscapeControls(e.detail).c_str());
  }
  std::fflush(out_);
}

void RunPrinter::Summary(const RunSummary& s) {
  if (json_) {
    nlohmann::json j = {{"type", "summary"},          {"events", s.events},
                        {"allowed", s.allowed},       {"blocked", s.blocked},
                        {"prompted", s.prompts},      {"watchdog_answers", s.watchdog_answers},
                        {"default_replies", s.default_replies}, {"protocol_violations", s.violations},
                        {"expectations_met", s.met},  {"expectations_failed", s.failed}};
    // This key appears only when something went unchecked, unlike the dropped-row count below,
    // which is written even when it is 0.
    if (s.unchecked != 0) j["expectations_unchecked"] = s.unchecked;
    j["log_rows_dropped"] = s.log_rows_dropped;
    std::fprintf(out_, "%s\n", Line(j).c_str());
  } else {
    std::fprintf(out_,
                 "\nsummary: %llu events, %llu allowed, %llu blocked, %llu prompted, %llu watchdog "
                 "answers, %llu default replies, %llu protocol violations\n",
                 static_cast<unsigned long long>(s.events), static_cast<unsigned long long>(s.allowed),
                 static_cast<unsigned long long>(s.blocked), static_cast<unsigned long long>(s.prompts),
                 static_cast<unsigned long long>(s.watchdog_answers),
                 static_cast<unsigned long long>(s.default_replies), static_cast<unsigned long long>(s.violations));
    if (s.log_rows_dropped != 0) {
      std::fprintf(out_, "decision log: %llu rows could not be written\n",
                   static_cast<unsigned long long>(s.log_rows_dropped));
    }
    // Unchecked expectations replace the line of met and failed counts, so an interactive run does
    // not report "0 met, 0 failed" as if it had checked them.
    if (s.unchecked != 0) {
      std::fprintf(out_, "expectations: %llu not checked (the user answered the tray)\n",
                   static_cast<unsigned long long>(s.unchecked));
    } else {
      std::fprintf(out_, "expectations: %llu met, %llu failed\n", static_cast<unsigned long long>(s.met),
                   static_cast<unsigned long long>(s.failed));
    }
  }
  std::fflush(out_);
}

}  // namespace host
