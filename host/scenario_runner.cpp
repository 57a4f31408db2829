#include "host/scenario_runner.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "drivers/kernel_protect_ioctl.h"
#include "engine/decision_observer.h"
#include "host/driver_calls.h"
#include "host/engine_library.h"
#include "host/run_report.h"
#include "host/tray_responder.h"
#include "platform/libs/ostler/ostler.h"
#include "platform/libs/sealwick/sealwick_settings.h"
#include "platform/libs/tidelink/tray_settings.h"
#include "platform/libs/vellumry/vellumry.h"
#include "platform/win/file_system.h"
#include "platform/win/known_folders.h"
#include "platform/win/machine.h"
#include "platform/win/utf8.h"
#include "tools/policy_packer.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// Thread ids that the host's driver gives its reports: one per event, so that a decision the
// engine reports is matched to its event by the acting thread of the request.
constexpr std::uint32_t kFirstThreadId = 0x7100;
// How long the host waits, once the script is done, for decisions that the watchdog answered
// to end before it unloads the engine (which waits for them too).
constexpr std::uint32_t kDrainWaitMs = 30000;
// How long a request that asked for no reply may take to be decided.
constexpr std::uint32_t kQuietDecisionWaitMs = 10000;
// How long a "scanned" expectation waits for the engine stand-in to scan its file.
constexpr std::uint32_t kScanWaitMs = 20000;
// The request kind of a process exit, which the engine records without a decision.
constexpr std::uint32_t kExitKind = 4;
// How long the engine's event channel may take to open after ZpLoad.
constexpr std::uint32_t kChannelOpenWaitMs = 5000;


std::string Narrow(const std::u16string& text) { return KVStringUtils::WStringToUtf8(text); }

// The engine's decisions as its observer reports them, by acting thread.
class DecisionRecorder final : public IDecisionObserver {
 public:
  struct Seen {
    bool begun = false;
    bool decided = false;
    DecisionNote note;
    std::string group;
  };

  void OnDecisionBegun(std::uint32_t thread_id) override {
    std::lock_guard<std::mutex> lock(mu_);
    seen_[thread_id].begun = true;
    cv_.notify_all();
  }

  void OnDecided(const DecisionNote& note) override {
    std::lock_guard<std::mutex> lock(mu_);
    Seen& s = seen_[note.thread_id];
    s.begun = true;
    s.decided = true;
    s.note = note;
    s.note.group_name = nullptr;
    s.group = note.group_name ? Narrow(note.group_name) : std::string();
    cv_.notify_all();
  }

  Seen Get(std::uint32_t thread_id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = seen_.find(thread_id);
    return it == seen_.end() ? Seen{} : it->second;
  }

  bool WaitDecided(std::uint32_t thread_id, std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      auto it = seen_.find(thread_id);
      return it != seen_.end() && it->second.decided;
    });
  }

  // Waits until every begun decision has ended; false when some still runs after `ms`.
  bool WaitAllDecided(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const auto& [id, s] : seen_) {
        if (s.begun && !s.decided) return false;
      }
      return true;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint32_t, Seen> seen_;
};

// The host's rule handlers: each takes its time, then decides with its verdict.
int HostRuleHandler(HipsRule*, MonitorItem*, void* context, HipsEvent*, int* verdict, MatchContext*) {
  const HostHandler* h = static_cast<const HostHandler*>(context);
  std::this_thread::sleep_for(std::chrono::milliseconds(h->delay_ms));
  if (verdict) *verdict = h->verdict;
  return 1;
}

// Copies the profile's machine.json and drive folders (one letter each) to the work folder; the
// run writes to the machine, and the profile must stay as it is.
bool CopyProfile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) {
    *error = "the work folder must not be the profile folder";
    return false;
  }
  // A work folder is replaced whole: one that holds anything but an earlier run's machine is
  // someone's folder, not ours to empty.
  if (fs::is_directory(to, ec) && !fs::is_empty(to, ec) && !fs::is_regular_file(to / "machine.json", ec)) {
    *error = "the work folder " + to.string() + " holds files but no machine; it is not replaced";
    return false;
  }
  fs::remove_all(to, ec);
  fs::create_directories(to, ec);
  if (ec) {
    *error = "cannot create the work folder " + to.string() + ": " + ec.message();
    return false;
  }
  fs::copy_file(from / "machine.json", to / "machine.json", ec);
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])) && entry.is_directory()) {
      fs::copy(entry.path(), to / name, fs::copy_options::recursive, ec);
      if (ec) break;
    }
  }
  if (ec) {
    *error = "cannot copy the profile " + from.string() + " to " + to.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// Writes the scenario's time-outs into the copied profile, where the engine and the IPC library
// read them: "engine" > "watchdog_timeout_ms" and "tray" > "timeout_ms".
bool ApplySettings(const Scenario& s, bool interactive, const std::filesystem::path& work, std::string* error) {
  if (!s.watchdog_timeout_ms && !s.tray_timeout_ms) return true;
  const std::filesystem::path file = work / "machine.json";
  nlohmann::json profile;
  try {
    std::ifstream in(file);
    profile = nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    *error = file.string() + ": " + e.what();
    return false;
  }
  if (!profile.is_object()) {
    *error = file.string() + ": the profile is not a JSON object";
    return false;
  }
  if (s.watchdog_timeout_ms) profile["engine"]["watchdog_timeout_ms"] = *s.watchdog_timeout_ms;
  // A user at the tray needs the product's own time to answer.
  if (s.tray_timeout_ms && !interactive) profile["tray"]["timeout_ms"] = *s.tray_timeout_ms;
  std::ofstream out(file, std::ios::trunc);
  out << profile.dump(2) << "\n";
  if (!out) {
    *error = "cannot write " + file.string();
    return false;
  }
  return true;
}

class ScenarioRun {
 public:
  ScenarioRun(const Scenario& s, const RunOptions& o, std::FILE* out, std::FILE* err)
      : scenario_(s), options_(o), err_(err), printer_(out, o.json) {}

  int Go() {
    std::filesystem::path work = options_.work_dir;
    bool temporary = false;
    if (work.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "bulwark-host-XXXXXX").string();
      if (!mkdtemp(pattern.data())) return Bad("cannot create a temporary work folder");
      work = pattern;
      temporary = true;
    }
    const int status = RunIn(work);
    if (temporary) {
      std::error_code ec;
      std::filesystem::remove_all(work, ec);
    }
    return status;
  }

 private:
  int Bad(const std::string& message) {
    std::fprintf(err_, "bulwark-host: %s\n", message.c_str());
    return kRunBadScenario;
  }

  bool interactive() const { return options_.user_in >= 0; }

  int RunIn(const std::filesystem::path& work) {
    std::string error;
    if (!CopyProfile(scenario_.profile_dir, work, &error)) return Bad(error);
    if (!ApplySettings(scenario_, interactive(), work, &error)) return Bad(error);
    auto machine = win::Machine::Load(work, &error);
    if (!machine) return Bad(error);
    win::SetCurrentMachine(machine.get());
    const int status = RunOnMachine(*machine);
    if (!machine->Save(&error)) std::fprintf(err_, "bulwark-host: %s\n", error.c_str());
    win::SetCurrentMachine(nullptr);
    return status;
  }

  // The policy sources packed into the "antivirus" folder of the program folder, where the
  // engine reads them, each then damaged as the scenario says.
  bool PackPolicies(win::Machine& machine, std::string* error) {
    const std::u16string folder = win::ProductProgramFolder();
    std::filesystem::path host_folder;
    if (folder.empty() || machine.files().HostPath(folder + u"antivirus", &host_folder) != 0) {
      *error = "the machine has no program folder to pack the policy into";
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(host_folder, ec);
    sealwick::Key key;
    if (!sealwick::MachineKey(&key)) {
      *error = "the machine profile's \"sealwick_key\" is not 64 hexadecimal digits";
      return false;
    }
    for (const auto& source : scenario_.policy_sources) {
      const std::string packed = source.stem().string() + ".dat";
      if (!PackPolicyFile(source, host_folder / packed, key, error)) return false;
      std::string line = packed + " packed from " + source.string();
      for (const PolicyDamage& d : scenario_.damages) {
        if (d.file != packed) continue;
        if (!Damage(host_folder / packed, d, error)) return false;
        line += d.flip_byte ? ", byte " + std::to_string(*d.flip_byte) + " flipped" : "";
        line += d.truncate_to ? ", cut to " + std::to_string(*d.truncate_to) + " bytes" : "";
      }
      printer_.Info("policy", "policy: " + line);
    }
    if (scenario_.policy_sources.empty()) printer_.Info("policy", "policy: no policy source to pack");
    return true;
  }

  static bool Damage(const std::filesystem::path& file, const PolicyDamage& d, std::string* error) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
      *error = "cannot read " + file.string();
      return false;
    }
    if (d.flip_byte) {
      if (*d.flip_byte >= size) {
        *error = "damage_policy: byte " + std::to_string(*d.flip_byte) + " lies past the end of " +
                 file.filename().string() + " (" + std::to_string(size) + " bytes)";
        return false;
      }
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(static_cast<std::streamoff>(*d.flip_byte));
      char c = 0;
      f.get(c);
      f.seekp(static_cast<std::streamoff>(*d.flip_byte));
      f.put(static_cast<char>(~c));
      if (!f) {
        *error = "cannot damage " + file.string();
        return false;
      }
    }
    if (d.truncate_to && *d.truncate_to < size) std::filesystem::resize_file(file, *d.truncate_to, ec);
    return true;
  }

  int RunOnMachine(win::Machine& machine) {
    std::string error;
    const auto& os = machine.os();
    printer_.Info("machine", "machine: Windows " + std::to_string(os.major) + "." + std::to_string(os.minor) +
                                 " build " + std::to_string(os.build) + ", " +
                                 (os.is_64bit ? "64-bit (engine under WOW64)" : "32-bit") + ", profile " +
                                 scenario_.profile_dir.string());
    if (!PackPolicies(machine, &error)) return Bad(error);
    ostler::Register(machine);
    vellumry::Register(machine);
    scans_.Install(machine);
    driver_ = simkernel::KernelProtectDriver::Install(machine);

    TrayResponder tray(machine);
    tray_ = &tray;
    if (interactive()) tray.SetInteractive(options_.user_in, stdout);
    if (!tray.Start(&error)) return Bad("tray: " + error);

    EngineLibrary engine;
    if (!engine.Open(options_.engine_path, &error)) {
        tray.Stop();
      return Bad(error);
    }
    const int status = RunEngine(engine);
    // Unloaded while the machine is still current: the engine's static objects close what they
    // hold on it.
    engine.Close();
    tray.Stop();
    tray_ = nullptr;
    driver_.reset();
    return status;
  }

  int RunEngine(EngineLibrary& engine) {
    HostTable table;
    const int loaded = engine.ZpLoad(&table);
    const RuleEngineCreatorEntry* creators = nullptr;
    std::uint32_t count = 0;
    IHipsRuleEngine* rule_engine = nullptr;
    if (engine.ZpRkComInterface(&creators, &count) == 1 && count == 1 && creators && creators[0].creator) {
      if (creators[0].creator(0, &rule_engine) != win::S_OK) rule_engine = nullptr;
    }
    printer_.Info("engine", "engine: " + options_.engine_path + ": ZpLoad -> " + std::to_string(loaded) +
                                (rule_engine ? ", IHipsRuleEngine created" : ", no IHipsRuleEngine"));
    IHostControl* host_control = nullptr;
    if (rule_engine && rule_engine->QueryHostControl(&host_control) != win::S_OK) host_control = nullptr;
    if (host_control) host_control->SetDecisionObserver(&recorder_);
    if (rule_engine) {
      for (const HostHandler& h : scenario_.host_handlers) {
        rule_engine->RegisterHandler(h.action_id.c_str(), const_cast<HostHandler*>(&h), &HostRuleHandler);
        printer_.Info("engine", "host handler registered under " + Narrow(h.action_id) + ": " +
                                    (h.verdict ? "blocks" : "allows") + " after " + std::to_string(h.delay_ms) + " ms");
      }
      const char* name = nullptr;
      if (host_control && host_control->GetPolicyLoadStatus(&policy_status_, &name) == win::S_OK) {
        const std::string key = PolicyStatusKey(policy_status_);
        const std::string said = name ? name : "";
        printer_.Info("policy", "policy: " + key + (said.empty() || said == key ? "" : " (" + said + ")"));
      }
    }
    const auto open_by = Clock::now() + std::chrono::milliseconds(kChannelOpenWaitMs);
    while (!driver_->channel_open() && Clock::now() < open_by) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    start_calls_ = driver_->Calls();
    std::string told;
    for (const std::string& call : DescribeStartCalls(start_calls_)) told += (told.empty() ? "" : "; ") + call;
    printer_.Info("drivers", "drivers told at start: " + (told.empty() ? std::string("nothing") : told));
    if (!driver_->channel_open()) printer_.Info("drivers", "the kernel-protect event channel did not open");

    PlayScript();

    recorder_.WaitAllDecided(kDrainWaitMs);
    // What the engine made of the events that the watchdog answered for it.
    for (const EventRecord& r : events_) {
      if (r.cause != Cause::kWatchdog) continue;
      const DecisionRecorder::Seen seen = recorder_.Get(r.thread_id);
      if (!seen.decided) continue;
      EventRecord late = r;
      Describe(seen, VerdictText(static_cast<std::uint32_t>(seen.note.verdict)), SIZE_MAX, &late);
      printer_.Info("late", "the engine's own decision of \"" + r.name + "\", after the watchdog had answered: " +
                                VerdictText(static_cast<std::uint32_t>(seen.note.verdict)) + ", " + late.by);
    }
    const int unloaded = engine.ZpUnload();
    if (host_control) {
      // Decisions ended with ZpUnload; nothing calls the observer any more.
      host_control->SetDecisionObserver(nullptr);
      host_control->Release();
    }
    if (rule_engine) {
      // Nor the handlers.
      for (const HostHandler& h : scenario_.host_handlers) rule_engine->UnregisterHandler(h.action_id.c_str());
      rule_engine->Release();
    }
    printer_.Info("engine", "engine: ZpUnload -> " + std::to_string(unloaded));
    PrintScans();
    summary_.violations = driver_->ViolationCount();
    summary_.prompts = tray_->Prompts().size();
    for (const simkernel::ProtocolViolation& v : driver_->Violations()) {
      printer_.Info("drivers", "protocol violation: " + ControlCallName(v.code) + " " + v.detail);
    }
    printer_.Summary(summary_);
    if (interactive()) return kRunAllMet;
    return summary_.failed == 0 ? kRunAllMet : kRunExpectationFailed;
  }

  void PlayScript() {
    script_start_ = Clock::now();
    int index = 0;
    for (const Step& step : scenario_.steps) {
      switch (step.type) {
        case Step::Type::kSay:
          printer_.Info("say", step.text);
          break;
        case Step::Type::kTray:
          if (!interactive()) tray_->Script(step.tray);
          break;
        case Step::Type::kWait:
          std::this_thread::sleep_for(std::chrono::milliseconds(step.wait_ms));
          break;
        case Step::Type::kEvent:
          Report(step, ++index);
          break;
        case Step::Type::kExpect:
          break;
      }
      for (const Expectation& e : step.expectations) Check(step.line, e);
    }
  }

  static std::string VerdictText(std::uint32_t v) { return (v == 1 || v == 3) ? "block" : "allow"; }

  void Report(const Step& step, int index) {
    const EventStep& e = step.event;
    EventRecord r;
    r.line = step.line;
    r.name = e.name;
    r.kind = KindName(e.kind);
    r.operation = OperationName(e.kind, e.operation);
    r.pid = e.pid;
    r.subject = Narrow(e.subject);
    r.object = Narrow(e.object);
    r.at_seconds = std::chrono::duration<double>(Clock::now() - script_start_).count();
    const std::uint32_t thread_id = e.thread_id != 0 ? e.thread_id : kFirstThreadId + static_cast<std::uint32_t>(index);
    r.thread_id = thread_id;
    const std::size_t prompts_before = tray_->Prompts().size();
    if (e.content && !ScanWatch::PutContent(e.object, *e.content)) {
      printer_.Info("event", "the content of " + Narrow(e.object) + " could not be written");
    }

    simkernel::VerdictFuture future =
        driver_->Submit(e.kind, e.operation, e.fields, e.wants_reply, thread_id, static_cast<std::uint32_t>(index));
    const auto give_up = Clock::now() + std::chrono::milliseconds(options_.verdict_wait_ms);
    while (!future.ready() && (interactive() || Clock::now() < give_up)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.took_seconds = std::chrono::duration<double>(Clock::now() - script_start_).count() - r.at_seconds;
    DecisionRecorder::Seen seen = recorder_.Get(thread_id);
    if (!future.ready()) {
      r.cause = Cause::kNoVerdict;
      r.verdict = "none";
      r.by = "no verdict within " + std::to_string(options_.verdict_wait_ms) + " ms";
    } else {
      const simkernel::Verdict v = future.get();
      switch (v.outcome) {
        case simkernel::Outcome::kAnswered:
          r.verdict = VerdictText(v.verdict);
          break;
        case simkernel::Outcome::kNoReplyWanted:
          // The request ended when the engine read it; the decision follows.
          recorder_.WaitDecided(thread_id, kQuietDecisionWaitMs);
          seen = recorder_.Get(thread_id);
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
      const bool answered = v.outcome == simkernel::Outcome::kAnswered;
      if (!answered && v.outcome != simkernel::Outcome::kNoReplyWanted) {
        r.cause = Cause::kNoVerdict;
      } else if (answered && seen.begun && !seen.decided) {
        // The worker replies only after the decision has ended: a reply while the decision
        // still runs is the watchdog's.
        r.cause = Cause::kWatchdog;
        r.by = "watchdog";
      } else if (!seen.decided && e.kind == kExitKind) {
        // The engine forgets the process; there is nothing to decide.
        r.cause = Cause::kDecided;
        r.by = "process exit, nothing to decide";
      } else if (!seen.decided) {
        r.cause = Cause::kDefaultReply;
        r.by = "default reply (the engine did not decide the request)";
      } else {
        Describe(seen, r.verdict, prompts_before, &r);
      }
      if (!e.wants_reply) r.by += " (no reply wanted)";
    }
    ++summary_.events;
    if (r.verdict == "block") ++summary_.blocked;
    if (r.verdict == "allow") ++summary_.allowed;
    if (r.cause == Cause::kWatchdog) ++summary_.watchdog_answers;
    if (r.cause == Cause::kDefaultReply) ++summary_.default_replies;
    printer_.Event(r);
    events_.push_back(r);
  }

  // The cause of a decided event; a prompt counts when the tray was shown more than
  // `prompts_before` prompts (SIZE_MAX: not looked at).
  void Describe(const DecisionRecorder::Seen& seen, const std::string& verdict, std::size_t prompts_before,
                EventRecord* r) {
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
    const std::vector<ShownPrompt> prompts = tray_->Prompts();
    if (prompts_before != SIZE_MAX && prompts.size() > prompts_before) {
      const ShownPrompt& p = prompts.back();
      r->cause = Cause::kPrompt;
      r->prompt = p.outcome;
      const bool user_answered = p.outcome == "allow" || p.outcome == "block" || p.outcome == "allow always" ||
                                 p.outcome == "block always";
      r->by = "prompt: " + verdict + (user_answered ? "" : ", the tray " + p.outcome) + " (" + deciding + ")";
      return;
    }
    r->cause = Cause::kDecided;
    r->by = deciding;
  }

  // Whether an event's cause is what `by` names: "default", "watchdog", "default reply",
  // "prompt" or "prompt: VERDICT", and "item N" and/or "rule N".
  static bool CauseMatches(const EventRecord& r, const std::string& by, std::string* why) {
    if (by.empty()) return true;
    *why = "decided by " + r.by;
    if (by == "default") return r.cause == Cause::kDefault;
    if (by == "watchdog") return r.cause == Cause::kWatchdog;
    if (by == "default reply") return r.cause == Cause::kDefaultReply;
    std::string rest = by;
    if (rest.rfind("prompt", 0) == 0) {
      if (r.cause != Cause::kPrompt) return false;
      rest.erase(0, 6);
      if (rest.rfind(": ", 0) == 0) {
        const std::string verdict = rest.substr(2, rest.find_first_of(" ,(", 2) - 2);
        if (verdict != r.verdict) return false;
        rest.erase(0, 2 + verdict.size());
      }
    }
    bool named = false;
    for (const char* word : {"item ", "rule "}) {
      const std::size_t at = rest.find(word);
      if (at == std::string::npos) continue;
      named = true;
      const long want = std::strtol(rest.c_str() + at + 5, nullptr, 10);
      const long have = word[0] == 'i' ? r.item : r.rule;
      if (want != have || r.cause == Cause::kDefault || r.cause == Cause::kWatchdog) return false;
    }
    return named || by.rfind("prompt", 0) == 0;
  }

  void PrintScans() {
    for (const std::string& line : scans_.NewScanLines()) printer_.Info("scan", line);
  }

  void Check(int line, const Expectation& e) {
    ExpectationRecord rec;
    rec.line = line;
    switch (e.kind) {
      case Expectation::Kind::kVerdict: {
        rec.what = "\"" + e.event + "\" " + e.verdict + (e.by.empty() ? "" : " by " + e.by);
        const EventRecord* found = nullptr;
        for (const EventRecord& r : events_) {
          if (r.name == e.event) found = &r;
        }
        if (!found) {
          rec.detail = "the event was not reported";
        } else if (found->verdict != e.verdict) {
          rec.detail = found->verdict + ", " + found->by;
        } else {
          rec.met = CauseMatches(*found, e.by, &rec.detail);
        }
        break;
      }
      case Expectation::Kind::kCount: {
        rec.what = e.counter + " " + std::to_string(e.count);
        std::uint64_t have = 0;
        if (e.counter == "events") have = summary_.events;
        if (e.counter == "allowed") have = summary_.allowed;
        if (e.counter == "blocked") have = summary_.blocked;
        if (e.counter == "prompts") have = tray_->Prompts().size();
        if (e.counter == "watchdog_answers") have = summary_.watchdog_answers;
        if (e.counter == "default_replies") have = summary_.default_replies;
        if (e.counter == "violations") have = driver_->ViolationCount();
        if (IsScanCounter(e.counter)) have = scans_.Counter(e.counter);
        rec.met = have == e.count;
        rec.detail = std::to_string(have);
        break;
      }
      case Expectation::Kind::kDriverTold: {
        rec.what = "the driver told";
        rec.met = true;
        for (const auto& [name, want] : e.calls) {
          int have = 0;
          for (const simkernel::ControlCall& c : start_calls_) have += ControlCallName(c.code) == name ? 1 : 0;
          rec.what += " " + name + (want < 0 ? "" : " x" + std::to_string(want));
          if (want < 0 ? have == 0 : have != want) {
            rec.met = false;
            rec.detail += name + " x" + std::to_string(have) + " ";
          }
        }
        break;
      }
      case Expectation::Kind::kScanned:
        rec.met = scans_.CheckScanned(e.scan, kScanWaitMs, &rec.what, &rec.detail);
        PrintScans();
        break;
      case Expectation::Kind::kPolicy:
        rec.what = "policy " + e.policy_status;
        rec.met = e.policy_status == PolicyStatusKey(policy_status_);
        rec.detail = PolicyStatusKey(policy_status_);
        break;
    }
    if (interactive()) {
      ++summary_.unchecked;
      return;
    }
    ++(rec.met ? summary_.met : summary_.failed);
    printer_.Expectation(rec);
  }

  const Scenario& scenario_;
  const RunOptions& options_;
  std::FILE* err_;
  RunPrinter printer_;
  std::shared_ptr<simkernel::KernelProtectDriver> driver_;
  TrayResponder* tray_ = nullptr;
  DecisionRecorder recorder_;
  std::int32_t policy_status_ = 0;
  std::vector<simkernel::ControlCall> start_calls_;
  Clock::time_point script_start_;
  std::vector<EventRecord> events_;
  RunSummary summary_;
  ScanWatch scans_;
};

}  // namespace

int RunScenario(const Scenario& scenario, const RunOptions& options, std::FILE* out, std::FILE* err) {
  if (!scenario.title.empty()) {
    RunPrinter(out, options.json).Info("title", scenario.title);
  }
  return ScenarioRun(scenario, options, out, err).Go();
}

}  // namespace host
