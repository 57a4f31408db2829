#include "host/scenario.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "host/driver_calls.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

using nlohmann::json;

// A fault of the scenario; the message already names the file and line.
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Request kinds, as the kernel-protect driver numbers them.
constexpr std::uint32_t kKindProcess = 0;
constexpr std::uint32_t kKindSecondProcess = 1;
constexpr std::uint32_t kKindRegistry = 2;
constexpr std::uint32_t kKindFile = 3;
constexpr std::uint32_t kKindExit = 4;
constexpr std::uint32_t kKindProcessAccess = 5;

// Field types of the request's field list.
constexpr std::uint32_t kFieldPid = 0;
constexpr std::uint32_t kFieldTargetPid = 1;
constexpr std::uint32_t kFieldExitPid = 2;
constexpr std::uint32_t kFieldPath = 3;
constexpr std::uint32_t kFieldImage = 4;
constexpr std::uint32_t kFieldTargetImage = 5;
constexpr std::uint32_t kFieldKey = 6;
constexpr std::uint32_t kFieldValueName = 7;
constexpr std::uint32_t kFieldValueData = 8;
constexpr std::uint32_t kFieldFile = 9;
constexpr std::uint32_t kFieldRuleId = 10;
constexpr std::uint32_t kFieldAccessTarget = 11;
constexpr std::uint32_t kFieldSecondPath = 12;
constexpr std::uint32_t kFieldAccessValue = 13;
constexpr std::uint32_t kMaxFieldType = 16;

struct NamedKind {
  const char* name;
  std::uint32_t kind;
};
constexpr NamedKind kKinds[] = {
    {"process", kKindProcess},  {"process_kind1", kKindSecondProcess}, {"registry", kKindRegistry},
    {"file", kKindFile},        {"exit", kKindExit},                   {"process_access", kKindProcessAccess},
};

struct NamedOperation {
  std::uint32_t kind;
  const char* name;
  std::uint32_t code;
};
// The operation codes that the policy's monitor items name by their access-mask bits: file
// 0x1 create, 0x2 write, 0x4 delete, 0x8 rename; registry 0x10 set value, 0x40 create key, 0x80
// delete key, 0x20 delete value; process 0x4000, the creation of a process.
constexpr NamedOperation kOperations[] = {
    {kKindFile, "create", 0},          {kKindFile, "write", 1},          {kKindFile, "delete", 2},
    {kKindFile, "rename", 3},          {kKindRegistry, "set_value", 0},  {kKindRegistry, "create_key", 1},
    {kKindRegistry, "delete_key", 2},  {kKindRegistry, "delete_value", 4}, {kKindProcess, "start", 4},
    {kKindExit, "exit", 0},
};

const char* TypeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "true/false";
    case json::value_t::string: return "text";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    default: return "a number";
  }
}

// Reads the values of one script line, naming the file and line in every complaint.
class LineContext {
 public:
  explicit LineContext(std::string where) : where_(std::move(where)) {}

  [[noreturn]] void Fail(const std::string& what) const { throw ScenarioError(where_ + ": " + what); }

  // Fails for a key of `object` that is not in `allowed`.
  void OnlyKeys(const json& object, const char* what, std::initializer_list<const char*> allowed) const {
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (std::none_of(allowed.begin(), allowed.end(), [&](const char* k) { return it.key() == k; })) {
        std::string list;
        for (const char* k : allowed) list += std::string(list.empty() ? "" : ", ") + "\"" + k + "\"";
        Fail(std::string("unknown key \"") + it.key() + "\" in " + what + " (known: " + list + ")");
      }
    }
  }

  const json& Object(const json& v, const char* what) const {
    if (!v.is_object()) Fail(std::string(what) + " must be an object, not " + TypeName(v));
    return v;
  }

  std::string Text(const json& object, const char* key, const char* fallback = nullptr) const {
    auto it = object.find(key);
    if (it == object.end()) {
      if (fallback) return fallback;
      Fail(std::string("\"") + key + "\" is missing");
    }
    if (!it->is_string()) Fail(std::string("\"") + key + "\" must be text, not " + TypeName(*it));
    return it->get<std::string>();
  }

  std::u16string WideText(const json& object, const char* key, const char* fallback = nullptr) const {
    return KVStringUtils::Utf8ToWString(Text(object, key, fallback));
  }

  std::uint64_t Number(const json& v, const std::string& what, std::uint64_t max) const {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) {
      Fail(what + " must be a whole number from 0 to " + std::to_string(max) + ", not " +
           (v.is_number() ? v.dump() : TypeName(v)));
    }
    return v.get<std::uint64_t>();
  }

  std::optional<std::uint64_t> OptionalNumber(const json& object, const char* key, std::uint64_t max) const {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return Number(*it, std::string("\"") + key + "\"", max);
  }

  std::uint32_t U32(const json& object, const char* key, std::uint32_t fallback) const {
    return static_cast<std::uint32_t>(OptionalNumber(object, key, UINT32_MAX).value_or(fallback));
  }

  bool Bool(const json& object, const char* key, bool fallback) const {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_boolean()) Fail(std::string("\"") + key + "\" must be true or false, not " + TypeName(*it));
    return it->get<bool>();
  }

 private:
  std::string where_;
};

std::uint32_t ParseKind(const LineContext& c, const json& event) {
  const std::string name = c.Text(event, "kind");
  for (const NamedKind& k : kKinds) {
    if (name == k.name) return k.kind;
  }
  std::string list;
  for (const NamedKind& k : kKinds) list += std::string(list.empty() ? "" : ", ") + k.name;
  c.Fail("unknown event kind \"" + name + "\" (known: " + list + ")");
}

std::uint32_t ParseOperation(const LineContext& c, const json& event, std::uint32_t kind) {
  auto it = event.find("operation");
  if (it == event.end()) {
    if (kind == kKindExit || kind == kKindSecondProcess) return 0;
    c.Fail("\"operation\" is missing");
  }
  if (it->is_number()) return static_cast<std::uint32_t>(c.Number(*it, "\"operation\"", UINT32_MAX));
  if (!it->is_string()) c.Fail(std::string("\"operation\" must be a name or a number, not ") + TypeName(*it));
  const std::string name = it->get<std::string>();
  std::string list;
  for (const NamedOperation& op : kOperations) {
    if (op.kind != kind) continue;
    if (name == op.name) return op.code;
    list += std::string(list.empty() ? "" : ", ") + op.name;
  }
  c.Fail("unknown " + KindName(kind) + " operation \"" + name + "\" (known: " +
         (list.empty() ? std::string("none; give the code") : list) + ")");
}

// The extra fields of an event: [{"type": n, "u32": v} | {"type": n, "text": "..."} |
// {"type": n, "bytes": count, "fill": byte}].
void ParseExtraFields(const LineContext& c, const json& list, std::vector<simkernel::RequestField>* out) {
  if (!list.is_array()) c.Fail(std::string("\"fields\" must be a list, not ") + TypeName(list));
  for (const json& f : list) {
    c.Object(f, "a field");
    c.OnlyKeys(f, "a field", {"type", "u32", "text", "bytes", "fill"});
    auto type = f.find("type");
    if (type == f.end()) c.Fail("a field needs its \"type\"");
    const auto t = static_cast<std::uint32_t>(c.Number(*type, "a field's \"type\"", UINT32_MAX));
    if (f.contains("u32")) {
      out->push_back(simkernel::RequestField::U32(t, c.U32(f, "u32", 0)));
    } else if (f.contains("text")) {
      out->push_back(simkernel::RequestField::Text(t, c.WideText(f, "text")));
    } else if (f.contains("bytes")) {
      simkernel::RequestField field;
      field.type = t;
      field.value.assign(static_cast<std::size_t>(*c.OptionalNumber(f, "bytes", 4000)),
                         static_cast<std::uint8_t>(c.U32(f, "fill", 0x41) & 0xFF));
      out->push_back(field);
    } else {
      c.Fail("a field needs \"u32\", \"text\" or \"bytes\"");
    }
  }
}

EventStep ParseEvent(const LineContext& c, const json& event, int index) {
  c.Object(event, "\"event\"");
  c.OnlyKeys(event, "an event",
             {"name", "kind", "operation", "pid", "process", "path", "second_path", "key", "value", "data",
              "target", "target_pid", "option", "rule_id", "thread", "reply", "omit", "fields", "content"});
  EventStep e;
  e.name = c.Text(event, "name", ("event " + std::to_string(index)).c_str());
  e.kind = ParseKind(c, event);
  e.operation = ParseOperation(c, event, e.kind);
  e.pid = c.U32(event, "pid", 0);
  e.subject = c.WideText(event, "process", "");
  e.wants_reply = c.Bool(event, "reply", true);
  e.thread_id = c.U32(event, "thread", 0);
  using simkernel::RequestField;
  auto& f = e.fields;
  switch (e.kind) {
    case kKindProcess:
      e.object = c.WideText(event, "target");
      f = {RequestField::U32(kFieldPid, e.pid), RequestField::Text(kFieldImage, e.subject),
           RequestField::U32(kFieldTargetPid, c.U32(event, "target_pid", 0)),
           RequestField::Text(kFieldTargetImage, e.object)};
      break;
    case kKindSecondProcess:
      e.object = c.WideText(event, "path");
      f = {RequestField::U32(kFieldTargetPid, c.U32(event, "target_pid", 0)),
           RequestField::Text(kFieldImage, e.subject), RequestField::Text(kFieldPath, e.object)};
      break;
    case kKindRegistry:
      e.object = c.WideText(event, "key");
      f = {RequestField::U32(kFieldPid, e.pid), RequestField::Text(kFieldImage, e.subject),
           RequestField::Text(kFieldKey, e.object), RequestField::Text(kFieldValueName, c.WideText(event, "value", "")),
           RequestField::Text(kFieldValueData, c.WideText(event, "data", ""))};
      break;
    case kKindFile:
      e.object = c.WideText(event, "path");
      f = {RequestField::U32(kFieldPid, e.pid), RequestField::Text(kFieldImage, e.subject),
           RequestField::Text(kFieldFile, e.object), RequestField::Text(kFieldSecondPath, c.WideText(event, "second_path", ""))};
      break;
    case kKindExit:
      f = {RequestField::U32(kFieldExitPid, e.pid)};
      break;
    case kKindProcessAccess:
      e.object = c.WideText(event, "target");
      f = {RequestField::U32(kFieldPid, e.pid), RequestField::Text(kFieldImage, e.subject),
           RequestField::Text(kFieldAccessTarget, e.object),
           RequestField::Text(kFieldSecondPath, c.WideText(event, "second_path", ""))};
      if (event.contains("option")) f.push_back(RequestField::U32(kFieldAccessValue, c.U32(event, "option", 0)));
      break;
  }
  if (event.contains("rule_id")) f.push_back(RequestField::U32(kFieldRuleId, c.U32(event, "rule_id", 0)));
  // Fields left out make a request that the driver cut short.
  if (auto omit = event.find("omit"); omit != event.end()) {
    if (!omit->is_array()) c.Fail(std::string("\"omit\" must be a list of field types, not ") + TypeName(*omit));
    std::set<std::uint32_t> types;
    for (const json& t : *omit) types.insert(static_cast<std::uint32_t>(c.Number(t, "a field type in \"omit\"", kMaxFieldType)));
    std::erase_if(f, [&](const RequestField& field) { return types.count(field.type) != 0; });
  }
  if (auto extra = event.find("fields"); extra != event.end()) ParseExtraFields(c, *extra, &f);
  if (auto content = event.find("content"); content != event.end()) {
    std::string why;
    if (e.kind != kKindFile) c.Fail("only a file event has \"content\"");
    if (!ParseFileContent(*content, &e.content.emplace(), &why)) c.Fail(why);
  }
  return e;
}

std::string ParseVerdict(const LineContext& c, const json& object) {
  const std::string v = c.Text(object, "verdict");
  if (v != "allow" && v != "block") c.Fail("\"verdict\" must be \"allow\" or \"block\", not \"" + v + "\"");
  return v;
}

// The counters that an expectation may name.
constexpr const char* kCounters[] = {"events", "allowed", "blocked", "prompts", "watchdog_answers",
                                     "default_replies", "violations"};

// {"event": NAME, "verdict": ..., "by": ...}, or any of the counters, "driver_told" and
// "policy" in one object.
void ParseExpect(const LineContext& c, const json& expect, std::vector<Expectation>* out) {
  c.Object(expect, "\"expect\"");
  if (expect.contains("event")) {
    c.OnlyKeys(expect, "an event expectation", {"event", "verdict", "by"});
    Expectation e;
    e.kind = Expectation::Kind::kVerdict;
    e.event = c.Text(expect, "event");
    e.verdict = ParseVerdict(c, expect);
    e.by = c.Text(expect, "by", "");
    out->push_back(e);
    return;
  }
  if (expect.empty()) c.Fail("\"expect\" names nothing to check");
  for (auto it = expect.begin(); it != expect.end(); ++it) {
    Expectation e;
    const std::string& key = it.key();
    if (key == "driver_told") {
      e.kind = Expectation::Kind::kDriverTold;
      if (it->is_array()) {
        for (const json& name : *it) {
          if (!name.is_string()) c.Fail("\"driver_told\" lists control calls by name");
          e.calls[name.get<std::string>()] = -1;
        }
      } else if (it->is_object()) {
        for (auto call = it->begin(); call != it->end(); ++call) {
          e.calls[call.key()] = static_cast<int>(c.Number(*call, "the count of \"" + call.key() + "\"", 100000));
        }
      } else {
        c.Fail(std::string("\"driver_told\" must be a list of calls or an object of counts, not ") + TypeName(*it));
      }
      for (const auto& [name, count] : e.calls) {
        if (!IsControlCallName(name)) c.Fail("\"driver_told\" names no control call \"" + name + "\"");
      }
    } else if (key == "policy") {
      e.kind = Expectation::Kind::kPolicy;
      if (!it->is_string()) c.Fail(std::string("\"policy\" must be a load status such as \"loaded\", not ") + TypeName(*it));
      e.policy_status = it->get<std::string>();
      if (!IsPolicyStatusKey(e.policy_status)) c.Fail("unknown policy load status \"" + e.policy_status + "\"");
    } else if (key == "scanned") {
      e.kind = Expectation::Kind::kScanned;
      std::string why;
      if (!ParseScannedExpectation(*it, &e.scan, &why)) c.Fail(why);
    } else if (std::find(std::begin(kCounters), std::end(kCounters), key) != std::end(kCounters) ||
               IsScanCounter(key)) {
      e.kind = Expectation::Kind::kCount;
      e.counter = key;
      e.count = c.Number(*it, "\"" + key + "\"", UINT32_MAX);
    } else {
      std::string list = "\"event\", \"driver_told\", \"policy\"";
      for (const char* k : kCounters) list += std::string(", \"") + k + "\"";
      list += ", \"scanned\"";
      for (const char* k : kScanCounters) list += std::string(", \"") + k + "\"";
      c.Fail("unknown expectation \"" + key + "\" (known: " + list + ")");
    }
    out->push_back(e);
  }
}

void ParseSettings(const LineContext& c, const json& settings, Scenario* s) {
  c.Object(settings, "\"settings\"");
  c.OnlyKeys(settings, "\"settings\"", {"watchdog_timeout_ms", "tray_timeout_ms"});
  if (auto v = c.OptionalNumber(settings, "watchdog_timeout_ms", UINT32_MAX)) {
    if (*v == 0) c.Fail("\"watchdog_timeout_ms\" must be at least 1");
    s->watchdog_timeout_ms = static_cast<std::uint32_t>(*v);
  }
  if (auto v = c.OptionalNumber(settings, "tray_timeout_ms", UINT32_MAX)) {
    if (*v == 0) c.Fail("\"tray_timeout_ms\" must be at least 1");
    s->tray_timeout_ms = static_cast<std::uint32_t>(*v);
  }
}

void ParseDamage(const LineContext& c, const json& damage, Scenario* s) {
  c.Object(damage, "\"damage_policy\"");
  c.OnlyKeys(damage, "\"damage_policy\"", {"file", "flip_byte", "truncate_to"});
  PolicyDamage d;
  d.file = c.Text(damage, "file");
  if (d.file.empty() || d.file.find_first_of("/\\") != std::string::npos || d.file == "." || d.file == "..") {
    c.Fail("\"file\" must be the bare name of a packed policy file, such as \"HipsPolicyEx.dat\"");
  }
  d.flip_byte = c.OptionalNumber(damage, "flip_byte", UINT32_MAX);
  d.truncate_to = c.OptionalNumber(damage, "truncate_to", UINT32_MAX);
  if (!d.flip_byte && !d.truncate_to) c.Fail("\"damage_policy\" needs \"flip_byte\" or \"truncate_to\"");
  s->damages.push_back(d);
}

// The profile folder of a named profile: a plain name of a folder of the examples.
std::filesystem::path NamedProfile(const LineContext& c, const std::string& name,
                                   const std::filesystem::path& examples_dir) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
    c.Fail("\"profile\" must name a folder of " + examples_dir.string() + ", such as \"demo\"");
  }
  const std::filesystem::path dir = examples_dir / name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dir / "machine.json", ec)) {
    c.Fail("no machine profile \"" + name + "\": " + (dir / "machine.json").string() + " does not exist");
  }
  return dir;
}

std::vector<std::filesystem::path> PolicySources(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec) && entry.path().extension() == ".xml") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void ParseScript(const std::filesystem::path& examples_dir, Scenario* s) {
  std::ifstream in(s->script, std::ios::binary);
  if (!in) throw ScenarioError(s->script.string() + ": cannot be read");
  std::string text;
  int line_number = 0;
  bool setup_done = false;  // a setup line after the first action would come too late
  int events = 0;
  std::set<std::string> event_names;
  std::optional<std::filesystem::path> named_profile;
  while (std::getline(in, text)) {
    ++line_number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    const LineContext c(s->script.string() + ":" + std::to_string(line_number));
    if (text[text.find_first_not_of(" \t")] == '#') continue;  // a comment line
    json line;
    try {
      line = json::parse(text);
    } catch (const json::parse_error& e) {
      c.Fail(std::string("not a JSON object: ") + e.what());
    }
    c.Object(line, "a script line");
    if (line.empty()) c.Fail("an empty step");
    const std::string step = line.begin().key();
    auto setup = [&](const char* what) {
      if (setup_done) c.Fail(std::string("\"") + what + "\" must come before the first event, tray answer, wait or expectation");
      if (line.size() != 1) c.Fail(std::string("a \"") + what + "\" line holds nothing else");
    };
    Step st;
    st.line = line_number;
    if (step == "title") {
      setup("title");
      if (!line["title"].is_string()) c.Fail("\"title\" must be text");
      s->title = line["title"].get<std::string>();
      continue;
    } else if (step == "profile") {
      setup("profile");
      if (!line["profile"].is_string()) c.Fail("\"profile\" must be the name of a machine profile");
      named_profile = NamedProfile(c, line["profile"].get<std::string>(), examples_dir);
      continue;
    } else if (step == "settings") {
      setup("settings");
      ParseSettings(c, line["settings"], s);
      continue;
    } else if (step == "damage_policy") {
      setup("damage_policy");
      ParseDamage(c, line["damage_policy"], s);
      continue;
    } else if (step == "host_handler") {
      setup("host_handler");
      const json& h = c.Object(line["host_handler"], "\"host_handler\"");
      c.OnlyKeys(h, "\"host_handler\"", {"action_id", "delay_ms", "verdict"});
      HostHandler handler;
      handler.action_id = c.WideText(h, "action_id");
      if (handler.action_id.empty()) c.Fail("\"action_id\" must not be empty");
      handler.delay_ms = static_cast<std::uint32_t>(c.OptionalNumber(h, "delay_ms", 60000).value_or(0));
      handler.verdict = ParseVerdict(c, h) == "block" ? 1 : 0;
      s->host_handlers.push_back(handler);
      continue;
    }
    setup_done = true;
    if (step == "say") {
      if (line.size() != 1 || !line["say"].is_string()) c.Fail("a \"say\" line holds one text");
      st.type = Step::Type::kSay;
      st.text = line["say"].get<std::string>();
    } else if (step == "tray") {
      if (line.size() != 1) c.Fail("a \"tray\" line holds nothing else");
      std::string why;
      if (!ParseScriptedTrayReply(c.Object(line["tray"], "\"tray\""), &st.tray, &why)) c.Fail(why);
      st.type = Step::Type::kTray;
    } else if (step == "wait") {
      if (line.size() != 1) c.Fail("a \"wait\" line holds nothing else");
      st.type = Step::Type::kWait;
      st.wait_ms = static_cast<std::uint32_t>(c.Number(line["wait"], "\"wait\" (milliseconds)", 60000));
    } else if (step == "expect" && line.size() == 1) {
      st.type = Step::Type::kExpect;
      ParseExpect(c, line["expect"], &st.expectations);
      for (const Expectation& e : st.expectations) {
        if (e.kind == Expectation::Kind::kVerdict && event_names.count(e.event) == 0) {
          c.Fail("no event named \"" + e.event + "\" comes before this line");
        }
      }
    } else if (line.contains("event")) {
      c.OnlyKeys(line, "an event line", {"event", "expect"});
      st.type = Step::Type::kEvent;
      st.event = ParseEvent(c, line["event"], ++events);
      if (!event_names.insert(st.event.name).second) c.Fail("a second event named \"" + st.event.name + "\"");
      if (auto it = line.find("expect"); it != line.end()) {
        json own = c.Object(*it, "an event's \"expect\"");
        c.OnlyKeys(own, "an event's \"expect\"", {"verdict", "by"});
        Expectation e;
        e.kind = Expectation::Kind::kVerdict;
        e.event = st.event.name;
        e.verdict = ParseVerdict(c, own);
        e.by = c.Text(own, "by", "");
        st.expectations.push_back(e);
      }
    } else {
      c.Fail("unknown step \"" + step +
             "\" (known: title, profile, settings, damage_policy, host_handler, say, tray, event, wait, expect)");
    }
    s->steps.push_back(std::move(st));
  }
  if (in.bad()) throw ScenarioError(s->script.string() + ": read error");

  std::error_code ec;
  if (named_profile) {
    s->profile_dir = *named_profile;
  } else if (std::filesystem::is_regular_file(s->dir / "machine.json", ec)) {
    s->profile_dir = s->dir;
  } else {
    throw ScenarioError(s->script.string() + ": the scenario names no \"profile\" and " +
                        (s->dir / "machine.json").string() + " does not exist");
  }
  s->policy_sources = PolicySources(s->dir / "policy");
  if (s->policy_sources.empty()) s->policy_sources = PolicySources(s->profile_dir / "policy");
  for (const PolicyDamage& d : s->damages) {
    const std::string stem = std::filesystem::path(d.file).stem().string();
    if (std::none_of(s->policy_sources.begin(), s->policy_sources.end(),
                     [&](const std::filesystem::path& p) { return p.stem().string() == stem; })) {
      throw ScenarioError(s->script.string() + ": \"damage_policy\" names " + d.file +
                          ", which no policy source of the scenario packs");
    }
  }
}

}  // namespace

bool LoadScenario(const std::filesystem::path& dir, const std::filesystem::path& examples_dir,
                  Scenario* out, std::string* error) {
  *out = Scenario{};
  out->dir = dir;
  out->script = dir / kScriptFileName;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    *error = dir.string() + ": not a scenario folder (it does not exist or is no folder)";
    return false;
  }
  if (!std::filesystem::is_regular_file(out->script, ec)) {
    *error = out->script.string() + ": missing (a scenario folder holds its steps in " + kScriptFileName + ")";
    return false;
  }
  try {
    ParseScript(examples_dir, out);
  } catch (const ScenarioError& e) {
    *error = e.what();
    return false;
  } catch (const std::exception& e) {
    // A value the checks above let through but nlohmann refuses to convert.
    *error = out->script.string() + ": " + e.what();
    return false;
  }
  return true;
}

namespace {

constexpr const char* kPolicyStatusKeys[] = {"not_loaded", "loaded",    "no_program_folder", "file_missing",
                                             "unreadable", "too_short", "not_xml",           "no_hips_config"};

}  // namespace

const char* PolicyStatusKey(std::int32_t status) {
  return status >= 0 && status < static_cast<std::int32_t>(std::size(kPolicyStatusKeys)) ? kPolicyStatusKeys[status]
                                                                                           : "unknown";
}

bool IsPolicyStatusKey(const std::string& key) {
  return std::find(std::begin(kPolicyStatusKeys), std::end(kPolicyStatusKeys), key) != std::end(kPolicyStatusKeys);
}

std::string KindName(std::uint32_t kind) {
  for (const NamedKind& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "kind " + std::to_string(kind);
}

std::string OperationName(std::uint32_t kind, std::uint32_t operation) {
  for (const NamedOperation& op : kOperations) {
    if (op.kind == kind && op.code == operation) return op.name;
  }
  return "op " + std::to_string(operation);
}

}  // namespace host
