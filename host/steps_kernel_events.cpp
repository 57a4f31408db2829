/*
 * Reads "event" lines into EventStep actions and plays each as one request to the engine, then
 * records how it ended. ParseEvent turns a line into a kind, an operation code and a list of typed
 * fields; Play submits them to the kernel driver, or a built message to the filter driver, and
 * polls the returned future. The verdict normally comes from that future but its reason from the
 * recorder, which is looked up by the acting thread id, so both sides must use the same id.
 * DescribeDecision words a recorded decision, after which Play updates the summary, prints the
 * record and stores it.
 */
#include "host/steps_kernel_events.h"

#include <chrono>
#include <set>
#include <thread>

#include "host/filter_road.h"
#include "host/run_state.h"
#include "host/step_table.h"
#include "host/steps_expect.h"
#include "host/steps_scan.h"
#include "platform/win/processes.h"
#include "platform/win/utf8.h"

namespace host {
namespace {

using nlohmann::json;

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
// Limits the types that "omit" may name; it lies above the highest type named here, 13, and does
// not limit "fields".
constexpr std::uint32_t kMaxFieldType = 16;

// Thread ids that the host's driver gives its reports: one per event, so that a decision the
// engine reports is matched to its event by the acting thread of the request.
constexpr std::uint32_t kFirstThreadId = 0x7100;
// How long a request that asked for no reply may take to be decided.
constexpr std::uint32_t kQuietDecisionWaitMs = 10000;

struct NamedKind {
  const char* name;
  std::uint32_t kind;
};
// Read in both directions, by ParseKind from name to number and by KindName back again, so scripts
// and printed records share one spelling.
constexpr NamedKind kKinds[] = {
    {"process", kKindProcess},  {"process_kind1", kKindSecondProcess}, {"registry", kKindRegistry},
    {"file", kKindFile},        {"exit", kKindExit},                   {"process_access", kKindProcessAccess},
};

// The kind is part of the key because codes repeat between kinds: 0 is "create" for a file,
// "set_value" for the registry and "exit" for an exit.
struct NamedOperation {
  std::uint32_t kind;
  const char* name;
  std::uint32_t code;
};
// The operation codes that the policy's monitor items name by their access-mask bits: file
// 0x1 create, 0x2 write, 0x4 delete, 0x8 rename; registry 0x10 set value, 0x40 create key, 0x80
// delete key, 0x20 delete value; process 0x4000, the start of a process, and 0x20000 for the
// report that a process was created (code 5: the new process is the acting one).
constexpr NamedOperation kOperations[] = {
    {kKindFile, "create", 0},          {kKindFile, "write", 1},          {kKindFile, "delete", 2},
    {kKindFile, "rename", 3},          {kKindRegistry, "set_value", 0},  {kKindRegistry, "create_key", 1},
    {kKindRegistry, "delete_key", 2},  {kKindRegistry, "delete_value", 4}, {kKindProcess, "start", 4},
    {kKindProcess, "created", 5},      {kKindExit, "exit", 0},
};

std::string Narrow(const std::u16string& text) { return KVStringUtils::WStringToUtf8(text); }

std::uint32_t ParseKind(const LineContext& c, const json& event) {
  const std::string name = c.Text(event, "kind");
  for (const NamedKind& k : kKinds) {
    if (name == k.name) return k.kind;
  }
  std::string list;
  for (const NamedKind& k : kKinds) list += std::string(list.empty() ? "" : ", ") + k.name;
  c.Fail("unknown event kind \"" + name + "\" (known: " + list + ")");
}

// A name is looked up only among the operations of the event's own kind, so "create" is refused
// for a registry event. Kinds without a row in the table, such as process_access, take a number
// only, and the error then says so. Leaving the key out means code 0, which is accepted just for
// the two kinds tested below.
std::uint32_t ParseOperation(const LineContext& c, const json& event, std::uint32_t kind) {
  auto it = event.find("operation");
  if (it == event.end()) {
    if (kind == kKindExit || kind == kKindSecondProcess) return 0;
    c.Fail("\"operation\" is missing");
  }
  // A number is not checked against the table, so a script can send a code that has no name;
  // OperationName later prints it as, say, "op 7".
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
    // The whole 32-bit range is accepted, which lets a script send field types that the constants
    // above do not name.
    const auto t = static_cast<std::uint32_t>(c.Number(*type, "a field's \"type\"", UINT32_MAX));
    if (f.contains("u32")) {
      out->push_back(simkernel::RequestField::U32(t, c.U32(f, "u32", 0)));
    } else if (f.contains("text")) {
      out->push_back(simkernel::RequestField::Text(t, c.WideText(f, "text")));
    } else if (f.contains("bytes")) {
      simkernel::RequestField field;
      field.type = t;
      // The dereference relies on the contains() test above. The count is limited to 4000, and the
      // fill keeps only its low byte, so 0x141 fills with 0x41.
      field.value.assign(static_cast<std::size_t>(*c.OptionalNumber(f, "bytes", 4000)),
                         static_cast<std::uint8_t>(c.U32(f, "fill", 0x41) & 0xFF));
      out->push_back(field);
    } else {
      c.Fail("a field needs \"u32\", \"text\" or \"bytes\"");
    }
  }
}

// Builds the field list in a fixed order: the fields of the kind, then the rule id, then the
// removals of "omit", then the additions of "fields". Because additions come last, they survive an
// "omit" of the same type: omitting 4 and adding a type 4 field of raw bytes replaces the image
// text. `index` only supplies the default name, such as "event 3".
std::shared_ptr<EventStep> ParseEvent(const LineContext& c, const json& event, int index) {
  c.Object(event, "\"event\"");
  c.OnlyKeys(event, "an event",
             {"name", "kind", "operation", "pid", "process", "path", "second_path", "key", "value", "data",
              "target", "target_pid", "option", "rule_id", "thread", "reply", "omit", "fields", "via", "twin",
              "filter", "content", "module_load"});
  auto step = std::make_shared<EventStep>();
  EventStep& e = *step;
  e.name = c.Text(event, "name", ("event " + std::to_string(index)).c_str());
  e.kind = ParseKind(c, event);
  e.operation = ParseOperation(c, event, e.kind);
  e.pid = c.U32(event, "pid", 0);
  e.subject = c.WideText(event, "process", "");
  e.wants_reply = c.Bool(event, "reply", true);
  // Zero stands for no thread given; Play then picks an id.
  e.thread_id = c.U32(event, "thread", 0);
  using simkernel::RequestField;
  auto& f = e.fields;
  // Each case picks the key that becomes `object`, the text shown in the record, and lays out the
  // fields for that kind. An exit event has no object.
  switch (e.kind) {
    case kKindProcess:
      e.object = c.WideText(event, "target");
      f = {RequestField::U32(kFieldPid, e.pid), RequestField::Text(kFieldImage, e.subject),
           RequestField::U32(kFieldTargetPid, c.U32(event, "target_pid", 0)),
           RequestField::Text(kFieldTargetImage, e.object)};
      break;
    // No acting pid is put in this list; `e.pid` still reaches the record.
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
      // The ended process goes under its own field type, not under kFieldPid as in the other kinds
      // that send the event's pid.
      f = {RequestField::U32(kFieldExitPid, e.pid)};
      break;
    case kKindProcessAccess:
      e.object = c.WideText(event, "target");
      f = {RequestField::U32(kFieldPid, e.pid), RequestField::Text(kFieldImage, e.subject),
           RequestField::Text(kFieldAccessTarget, e.object),
           RequestField::Text(kFieldSecondPath, c.WideText(event, "second_path", ""))};
      // Sent only when the script gives it, so a request without the field stays distinct from one
      // that carries 0. The same holds for "rule_id" below.
      if (event.contains("option")) f.push_back(RequestField::U32(kFieldAccessValue, c.U32(event, "option", 0)));
      break;
  }
  if (event.contains("rule_id")) f.push_back(RequestField::U32(kFieldRuleId, c.U32(event, "rule_id", 0)));
  // Fields left out make a request that the driver cut short.
  if (auto omit = event.find("omit"); omit != event.end()) {
    if (!omit->is_array()) c.Fail(std::string("\"omit\" must be a list of field types, not ") + TypeName(*omit));
    std::set<std::uint32_t> types;
    for (const json& t : *omit) types.insert(static_cast<std::uint32_t>(c.Number(t, "a field type in \"omit\"", kMaxFieldType)));
    // Removes every field whose type is listed; a type listed twice makes no difference because
    // the types are held in a set.
    std::erase_if(f, [&](const RequestField& field) { return types.count(field.type) != 0; });
  }
  if (auto extra = event.find("fields"); extra != event.end()) ParseExtraFields(c, *extra, &f);
  // Runs for every event, whichever road it will take, because the choice can depend on the
  // machine's bits and is made only in Play.
  if (std::string error; !ParseFilterKeys(event, e.kind, &e.filter, &error)) c.Fail(error);
  if (auto content = event.find("content"); content != event.end()) ReadFileContent(c, *content, e.kind == kKindFile, &e.content);
  return step;
}

// {"event": {...}} with, on the same line, an "expect" of its own verdict.
void ReadEventLine(const LineContext& c, const json& line, ReadState& state, Step* step) {
  // The counter rises before parsing, so the first event has index 1 and an unnamed one is called
  // "event 1".
  auto event = ParseEvent(c, line["event"], ++state.events);
  event->line = step->line;
  // Expectations find their event by name, so names must be unique. Default names count too:
  // calling the first event "event 2" makes an unnamed second event fail here.
  if (!state.event_names.insert(event->name).second) c.Fail("a second event named \"" + event->name + "\"");
  if (auto it = line.find("expect"); it != line.end()) {
    const json& own = c.Object(*it, "an event's \"expect\"");
    c.OnlyKeys(own, "an event's \"expect\"", {"verdict", "by"});
    step->expectations.push_back(ReadVerdictExpectation(c, event->name, own));
  }
  // Moved last, since the name is still needed for the expectation above.
  step->action = std::move(event);
}

// The null entry ends the list.
constexpr const char* kEventCompanions[] = {"expect", nullptr};

constexpr StepKind kStepKinds[] = {
    {"event", StepPhase::kAction, kEventCompanions, &ReadEventLine},
};

}  // namespace

extern const StepFamily kKernelEventSteps = {"kernel-protect events", kStepKinds, {}};

std::string KindName(std::uint32_t kind) {
  for (const NamedKind& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "kind " + std::to_string(kind);
}

// Falls back to a numbered text for a pair that is not in the table, so the record always shows
// some operation.
std::string OperationName(std::uint32_t kind, std::uint32_t operation) {
  for (const NamedOperation& op : kOperations) {
    if (op.kind == kind && op.code == operation) return op.name;
  }
  return "op " + std::to_string(operation);
}

// Words 1 and 3 block; any other value, 0 and 2 included, reads as allow.
std::string VerdictText(std::uint32_t v) { return (v == 1 || v == 3) ? "block" : "allow"; }

// Plays one event to its end before returning: it submits, waits, works out verdict and cause, and
// appends exactly one record. A failure to get an answer is recorded as an outcome of the event
// and does not stop the run.
void EventStep::Play(RunState& run) const {
  const EventStep& e = *this;
  const auto index = static_cast<std::uint32_t>(run.events.size() + 1);
  EventRecord r;
  r.line = line;
  r.name = e.name;
  r.kind = KindName(e.kind);
  r.operation = OperationName(e.kind, e.operation);
  r.pid = e.pid;
  r.subject = Narrow(e.subject);
  r.object = Narrow(e.object);
  r.at_seconds = std::chrono::duration<double>(RunClock::now() - run.script_start).count();
  // Without an id from the script, the first event gets 0x7101, the second 0x7102 and so on. The
  // index follows the number of stored records, which grows by one with each Play, so these ids do
  // not repeat within a run.
  const std::uint32_t thread_id = e.thread_id != 0 ? e.thread_id : kFirstThreadId + index;
  r.thread_id = thread_id;
  // Must be counted before the request is submitted; counted later, a prompt raised by this very
  // event could pass for an older one.
  const std::size_t prompts_before = run.tray->Prompts().size();

  // The file has to be in place before the submission, because the engine may look at it as soon
  // as it receives the request.
  if (e.content) PutFileContent(run, e.object, *e.content);
  simkernel::VerdictFuture future = ViaFilter(e, run.is_64bit)
                                        ? run.filter->driver().Submit(BuildFilterMessage(e, thread_id))
                                        : run.driver->Submit(e.kind, e.operation, e.fields, e.wants_reply, thread_id, index);
  const std::uint32_t wait_ms = run.options.verdict_wait_ms;
  const auto give_up = RunClock::now() + std::chrono::milliseconds(wait_ms);
  // An interactive run has no deadline, since a person may be answering a prompt; otherwise
  // polling stops after `wait_ms`.
  while (!future.ready() && (run.interactive() || RunClock::now() < give_up)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // An ended process leaves the machine's table once the engine was told.
  if (e.kind == kKindExit && run.machine != nullptr) win::MachineProcesses(*run.machine).Remove(e.pid);
  // Taken before the extra wait for a quiet decision below, so for such a request it covers only
  // the time until the engine had read it.
  r.took_seconds = std::chrono::duration<double>(RunClock::now() - run.script_start).count() - r.at_seconds;
  DecisionRecorder::Seen seen = run.recorder.Get(thread_id);
  if (!future.ready()) {
    r.cause = Cause::kNoVerdict;
    r.verdict = "none";
    r.by = "no verdict within " + std::to_string(wait_ms) + " ms";
  } else {
    const simkernel::Verdict v = future.get();
    switch (v.outcome) {
      case simkernel::Outcome::kAnswered:
        r.verdict = VerdictText(v.verdict);
        r.verdict_word = v.verdict;
        break;
      case simkernel::Outcome::kNoReplyWanted:
        // The request ended when the engine read it; the decision follows.
        run.recorder.WaitDecided(thread_id, kQuietDecisionWaitMs);
        // The earlier snapshot may predate the decision, so it is taken again after the wait. If
        // there is still no decision, the event counts as allowed.
        seen = run.recorder.Get(thread_id);
        r.verdict = seen.decided ? VerdictText(static_cast<std::uint32_t>(seen.note.verdict)) : "allow";
        break;
      case simkernel::Outcome::kUnanswered:
        r.verdict = "unanswered";
        r.by = "the channel ended before a reply came";
        break;
      case simkernel::Outcome::kNoChannel:
        r.verdict = "no channel";
        r.by = "no engine channel was open to report it to";
        break;
      case simkernel::Outcome::kNotDelivered:
        r.verdict = "not delivered";
        r.by = "the driver could not queue the request (its fields do not fit in one request)";
        break;
    }
    // The order of these tests matters. An undelivered or unanswered request keeps the text set in
    // the switch. An answer to a decision that began but has not ended is the watchdog's, even for
    // an exit event, because that test precedes the exit test. An answer with no decision begun
    // falls through to the default reply, unless the event is an exit.
    const bool answered = v.outcome == simkernel::Outcome::kAnswered;
    if (!answered && v.outcome != simkernel::Outcome::kNoReplyWanted) {
      r.cause = Cause::kNoVerdict;
    } else if (answered && seen.begun && !seen.decided) {
      // The worker replies only after the decision has ended: a reply while the decision
      // still runs is the watchdog's.
      r.cause = Cause::kWatchdog;
      r.by = "watchdog";
    } else if (!seen.decided && e.kind == kKindExit) {
      // The engine forgets the process; there is nothing to decide.
      r.cause = Cause::kDecided;
      r.by = "process exit, nothing to decide";
    } else if (!seen.decided) {
      r.cause = Cause::kDefaultReply;
      r.by = "default reply (the engine did not decide the request)";
    } else {
      // The verdict is passed by reference out of the same record that the callee fills in, so
      // DescribeDecision must not assign `r->verdict` while it still needs the argument.
      DescribeDecision(run, seen, r.verdict, prompts_before, &r);
    }
    // Appended after the cause is settled, so it follows whichever text was chosen above.
    if (!e.wants_reply) r.by += " (no reply wanted)";
  }
  RunSummary& summary = run.summary;
  // The blocked and allowed counts need not add up to this one: "none", "unanswered", "no channel"
  // and "not delivered" count as neither.
  ++summary.events;
  if (r.verdict == "block") ++summary.blocked;
  if (r.verdict == "allow") ++summary.allowed;
  if (r.cause == Cause::kWatchdog) ++summary.watchdog_answers;
  if (r.cause == Cause::kDefaultReply) ++summary.default_replies;
  run.printer.Event(r);
  run.events.push_back(r);
}

// Fills in the item, rule and group for every source, then words the reason. A request that met no
// item, or whose item was removed, returns at once and is never credited to a prompt. The other
// sources first build `deciding`, which becomes the whole text or, if a prompt was shown, the part
// in parentheses.
void DescribeDecision(const RunState& run, const DecisionRecorder::Seen& seen, const std::string& verdict,
                      std::size_t prompts_before, EventRecord* r) {
  const DecisionNote& n = seen.note;
  r->item = n.monitor_item_id;
  r->rule = n.rule_id;
  r->group = seen.group;
  std::string deciding;
  switch (n.source) {
    case DecisionSource::kNoItem:
      r->cause = Cause::kDefault;
      r->by = "default";
      return;
    case DecisionSource::kItemRemoved:
      r->cause = Cause::kRemoved;
      r->by = "removed (item " + std::to_string(n.monitor_item_id) + ": its engine rule is off)";
      return;
    case DecisionSource::kNoObjects:
      deciding = "item " + std::to_string(n.monitor_item_id) + ", its objects not collected";
      break;
    case DecisionSource::kRuleAction:
    case DecisionSource::kHandler:
      deciding = "item " + std::to_string(n.monitor_item_id) + ", rule " + std::to_string(n.rule_id);
      break;
    case DecisionSource::kItemAction:
      deciding = "item " + std::to_string(n.monitor_item_id) + ", its own action";
      break;
  }
  if (n.changed_by_post_rule) deciding += ", changed by a post rule";
  const std::vector<ShownPrompt> prompts = run.tray->Prompts();
  // SIZE_MAX stands for no earlier count, and then no prompt is credited. Otherwise a longer list
  // means that a prompt appeared since the count: with 2 before and 3 now, the last one is taken
  // as this event's.
  if (prompts_before != SIZE_MAX && prompts.size() > prompts_before) {
    const ShownPrompt& p = prompts.back();
    r->cause = Cause::kPrompt;
    r->prompt = p.outcome;
    // These four outcomes are a user's own choice and give, for example, "prompt: block (item 12,
    // rule 5)". With any other outcome the text also says what the tray did, since the verdict
    // then did not come from an answer.
    const bool user_answered = p.outcome == "allow" || p.outcome == "block" || p.outcome == "allow always" ||
                               p.outcome == "block always";
    r->by = "prompt: " + verdict + (user_answered ? "" : ", the tray " + p.outcome) + " (" + deciding + ")";
    return;
  }
  r->cause = Cause::kDecided;
  r->by = deciding;
}

}  // namespace host
